// orvane-comandi end to end: a real child process fed JSON lines.
#include "attacca/banco.hpp"
#include "supporto/relay_prova.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "supporto/processo.hpp"

#include <set>

namespace orvane::prova {
namespace {

namespace json = boost::json;

// orvane-comandi as a child process fed lines on its standard input.
class Comandi {
public:
    void manda(const std::string& riga) { p_.scrivi(riga + "\n"); }
    void chiudi_ingresso() { p_.chiudi_ingresso(); }
    // The next answer line, or empty after the time limit or end of output.
    std::string riga(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        return p_.riga(limite).value_or("");
    }
    // The exit status, once the program has ended by itself.
    int fine() { return p_.fine(std::chrono::seconds(60)).value_or(-1); }

private:
    Processo p_{{ORVANE_COMANDI}};
};

class OrvaneComandi : public BancoAttacco {};

TEST_F(OrvaneComandi, OverlappingCallsAnswerAsTheyEndWithTheirIds) {
    RelayProva relay;
    imposta("ORVANE_FINTO_AIUTANTE", ORVANE_FINTO_AIUTANTE);
    imposta("ORVANE_FINTO_PASSI", "scrivi {segreto}\\n\ndormi 1000\n"
                                  "scrivi {\"ok\":true,\"disco\":2,\"nome\":\"D\",\"byte\":9}\\n\n"
                                  "aspetta_fine\n");
    Comandi p;
    p.manda(R"({"id":"avvio","cmd":"ponte_avvia","args":{"server":")" + relay.server() +
            R"(","credenziale":"segreto","id":"pronto","portaRemota":3260,"portaLocale":0}})");
    const auto avvio = json::parse(p.riga());
    ASSERT_EQ(avvio.at("id"), "avvio") << avvio;
    const auto porta = avvio.at("ok").at("porta").as_int64();
    EXPECT_EQ(json::serialize(avvio.at("ok")),
              R"({"porta":)" + std::to_string(porta) + R"(,"id":"pronto"})");

    p.manda(R"({"id":[1,2],"cmd":"disco_attacca","args":{"iqn":""}})");
    // Lets the attach take the disk slot's lock before the status asks for it.
    ASSERT_TRUE(entro(5s, [&] { return contenuto(cartella / "comandi.txt") != ""; }));
    p.manda(R"({"id":3,"cmd":"ponte_stato"})");
    p.manda(R"({"id":{"k":4},"cmd":"comando_ignoto","args":{}})");
    p.manda("questa non e' una chiamata");
    p.manda(R"({"id":5,"cmd":"ponte_avvia","args":"AAEC"})");

    // Immediate answers first; the status waits for the attach's lock.
    EXPECT_EQ(p.riga(), R"({"id":{"k":4},"err":"Command comando_ignoto not found"})");
    const auto guasta = json::parse(p.riga());
    EXPECT_TRUE(guasta.at("id").is_null());
    EXPECT_TRUE(guasta.at("err").is_string());
    EXPECT_EQ(p.riga(), R"({"id":5,"err":"invalid args `server` for command `ponte_avvia`: )"
                        R"(command ponte_avvia expected a value for key server but the IPC call )"
                        R"(used a bytes payload"})");
    // The attach and the status end together (the status waits for the attach's
    // lock and saw its disk), so their two lines may come in either order.
    std::set<std::string> ultime{p.riga(), p.riga()};
    EXPECT_EQ(ultime, (std::set<std::string>{
                          R"({"id":[1,2],"ok":{"disco":2,"nome":"D","byte":9}})",
                          R"({"id":3,"ok":{"ponte":true,"porta":)" + std::to_string(porta) +
                              R"(,"id":"pronto","disco":true,"installata":true}})"}));

    // End of input: calls under way answer, then the program ends by itself.
    p.manda(R"({"id":6,"cmd":"ponte_stato"})");
    p.chiudi_ingresso();
    EXPECT_EQ(json::parse(p.riga()).at("id"), 6);
    EXPECT_EQ(p.fine(), 0);
    // No stop step ran: the helper was never told to detach.
    EXPECT_EQ(registro().find("letto stacca"), std::string::npos) << registro();
}

} // namespace
} // namespace orvane::prova
