// When the engine is given up, and a page it brought back with it: on the
// clock's readings alone, whatever order and timing the engine's reports and
// the timer's messages come in.

#include "shell/core/guasti_motore.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

TEST(GuastiMotore, PiuDiTreInUnMinutoFermanoIlMotore) {
    struct Caso {
        std::string nome;
        std::vector<std::uint64_t> guasti; // when each failure is told
        std::vector<bool> di_troppo;       // the answer to each
    };
    constexpr std::uint64_t avvio = 1'000'000'000'000; // a machine up for a long time
    const Caso casi[] = {
        {"tre in un minuto passano", {0, 1'000, 2'000}, {false, false, false}},
        {"il quarto no", {0, 1'000, 2'000, 3'000}, {false, false, false, true}},
        {"quattro nello stesso istante", {5, 5, 5, 5}, {false, false, false, true}},
        {"un minuto esatto conta ancora il primo",
         {0, 20'000, 40'000, 60'000},
         {false, false, false, true}},
        {"un minuto e un millisecondo no",
         {0, 20'000, 40'000, 60'001},
         {false, false, false, false}},
        {"sparsi su piu' di un minuto",
         {0, 30'000, 60'001, 90'002, 120'003, 150'004},
         {false, false, false, false, false, false}},
        {"dopo un minuto quieto si ricomincia",
         {0, 1, 2, 70'000, 70'001, 70'002, 70'003},
         {false, false, false, false, false, false, true}},
        {"oltre il limite resta oltre",
         {0, 1, 2, 3, 4, 5},
         {false, false, false, true, true, true}},
        // Each failure past the limit is one of the minute that follows it.
        {"oltre il limite ogni guasto conta ancora",
         {0, 1, 2, 3, 50'000, 60'002},
         {false, false, false, true, true, true}},
        {"usciti dal minuto i primi, si torna sotto il limite",
         {0, 1, 2, 3, 60'002},
         {false, false, false, true, false}},
    };
    for (const auto& c : casi) {
        for (const std::uint64_t base : {std::uint64_t{0}, avvio}) {
            SCOPED_TRACE(c.nome + (base ? " (clock far from zero)" : ""));
            GuastiMotore guasti;
            ASSERT_EQ(c.guasti.size(), c.di_troppo.size());
            for (std::size_t i = 0; i < c.guasti.size(); ++i)
                EXPECT_EQ(guasto_di_troppo(guasti, base + c.guasti[i]), c.di_troppo[i])
                    << "failure " << i + 1 << " at " << c.guasti[i];
        }
    }
}

TEST(RecuperoPagina, SoloLOrologioDiceQuandoLaPaginaRiportataEPersa) {
    enum class Passo { inizia, annulla, verifica };
    struct Atteso {
        Passo passo;
        std::uint64_t ora;
        bool scaduto = false;
        std::uint64_t attesa = 0;
    };
    struct Caso {
        std::string nome;
        std::vector<Atteso> passi;
    };
    using P = Passo;
    const Caso casi[] = {
        {"nulla sorvegliato", {{P::verifica, 0}, {P::verifica, 50'000}}},
        {"un promemoria in anticipo fa solo attendere il resto",
         {{P::inizia, 1'000},
          {P::verifica, 1'000, false, 10'000},
          {P::verifica, 4'000, false, 7'000},
          {P::verifica, 10'999, false, 1}}},
        {"all'ora esatta del limite e' persa, una volta sola",
         {{P::inizia, 1'000},
          {P::verifica, 11'000, true},
          {P::verifica, 11'000},
          {P::verifica, 90'000}}},
        {"oltre il limite e' persa",
         {{P::inizia, 1'000}, {P::verifica, 500'000, true}, {P::verifica, 500'001}}},
        {"la navigazione partita la salva",
         {{P::inizia, 1'000}, {P::annulla, 2'000}, {P::verifica, 11'000}, {P::verifica, 60'000}}},
        {"una nuova sorveglianza sposta il limite",
         {{P::inizia, 0},
          {P::inizia, 5'000},
          {P::verifica, 10'000, false, 5'000},
          {P::verifica, 15'000, true}}},
        {"dopo la perdita si puo' sorvegliare di nuovo",
         {{P::inizia, 0},
          {P::verifica, 10'000, true},
          {P::inizia, 20'000},
          {P::verifica, 29'999, false, 1},
          {P::verifica, 30'000, true}}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Recupero recupero;
        for (const auto& p : c.passi) {
            switch (p.passo) {
            case P::inizia:
                inizia_recupero(recupero, p.ora);
                break;
            case P::annulla:
                annulla_recupero(recupero);
                break;
            case P::verifica: {
                const auto v = verifica_recupero(recupero, p.ora);
                EXPECT_EQ(v.scaduto, p.scaduto) << "at " << p.ora;
                EXPECT_EQ(v.attesa, p.attesa) << "at " << p.ora;
                break;
            }
            }
        }
    }
}

} // namespace
} // namespace orvane::shell
