// The console's side of the attach against a stand-in "powershell" and a
// stand-in helper speaking the command line over real sockets.
#include "attacca/elevazione.hpp"
#include "banco.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <fstream>
#include <thread>

namespace orvane::prova {
namespace {

namespace fs = std::filesystem;
using attacca::DiscoAttaccato;
using namespace std::string_literals;

// The size is 10 times 2 to the 30th, beyond 32 bits, so a narrower field would show up in the
// comparisons. The line end is left to the steps that send this.
const std::string risposta_disco =
    R"({"ok":true,"disco":3,"nome":"Msft Virtual Disk","byte":10737418240,"stato":"Online","partizioni":"RAW"})";
const std::string intruso =
    "si e' presentato qualcun altro al posto dell'aiutante: non attacco niente.";

// Takes the expected text from the system itself, so the comparison holds on both platforms and
// whatever wording the system uses.
std::string messaggio(int numero) {
    return boost::system::error_code(numero, boost::system::system_category()).message();
}

#ifdef _WIN32
constexpr int testo_non_utf8 = 1113; // ERROR_NO_UNICODE_TRANSLATION
constexpr int cartella_mancante = 3; // ERROR_PATH_NOT_FOUND
#else
constexpr int testo_non_utf8 = EILSEQ;
constexpr int cartella_mancante = ENOENT;
#endif

// A round sets the helper's steps, runs the attach and then reads registro(), where the helper
// notes what it saw. Tests with several rounds call nuovo_giro first, so that old notes do not
// count for the new round.
class Attacco : public BancoAttacco {
protected:
    // The helper that the stand-in "powershell" starts, and its steps.
    void aiutante(const std::string& passi) {
        // The quoted name is the environment variable; the bare one is a macro.
        imposta("ORVANE_FINTO_AIUTANTE", ORVANE_FINTO_AIUTANTE);
        // One step per line. A real line feed separates steps, while the \r\n inside raw strings
        // stays as backslashes and letters for the helper to turn into bytes. In the same way
        // {segreto} stands for the secret of the current attach.
        imposta("ORVANE_FINTO_PASSI", passi);
    }
    // The previous round's helper may still be writing its last note: on
    // Windows an open file cannot be removed, so wait for it a little.
    void nuovo_giro() {
        std::error_code ec;
        // remove returns false without an error when there is no file, which is fine too; only a
        // real error makes the wait try again.
        ASSERT_TRUE(entro(5s, [&] { return fs::remove(cartella / "registro.txt", ec) || !ec; }))
            << ec.message();
    }
};

TEST_F(Attacco, RiconosceIlSegretoConBianchiECapoRiga) {
    // The secret is accepted with blanks around it and with either line end, because the line is
    // trimmed before it is compared.
    for (const std::string saluto :
         {R"({segreto}\r\n)", R"(  {segreto} \t\r\n)", R"({segreto}\n)"}) {
        SCOPED_TRACE(saluto);
        nuovo_giro();
        aiutante("scrivi " + saluto + "\nscrivi " + risposta_disco +
                 R"(\r\n)"
                 "\nleggi\n"
                 R"(scrivi {"staccato":true}\r\n)"
                 "\nchiudi");
        auto esito = attacca_ora("", 10s);
        ASSERT_TRUE(esito) << esito.errore();
        EXPECT_EQ(esito->disco, 3);
        EXPECT_EQ(esito->nome, "Msft Virtual Disk");
        EXPECT_EQ(esito->byte, 10737418240u);
        // The JSON for the console carries just these three fields; the state and the partition
        // style of the answer are left out.
        EXPECT_EQ(attacca::json_disco(esito.valore()),
                  R"({"disco":3,"nome":"Msft Virtual Disk","byte":10737418240})");
        EXPECT_TRUE(attacca::vivo(esito.valore()));

        // The detach line is "stacca" and a line feed alone.
        stacca_ora(std::move(esito.valore()), 10s);
        // The helper writes its notes in its own time, so the log is polled. It notes the received
        // line feed as a backslash and an n, hence the doubled backslash before the real end of
        // the line.
        EXPECT_TRUE(entro(5s, [&] { return registro() == "letto stacca\\n\nchiuso\n"; }))
            << registro();
    }
}

TEST_F(Attacco, RifiutaChiNonPresentaIlSegreto) {
    struct Caso {
        std::string passi;
        std::string registro; // what the helper saw: the console let it go
    };
    // The first line must be the secret and nothing else: one character more on either side, an
    // empty line, or the secret on the second line are all refused. "fine" notes that the console
    // closed the connection, "chiuso" that the helper did so itself.
    const Caso casi[] = {
        {R"(scrivi {segreto}x\r\n)"
         "\naspetta_fine",
         "fine\n"},
        {R"(scrivi x{segreto}\r\n)"
         "\naspetta_fine",
         "fine\n"},
        {R"(scrivi \r\n)"
         "\naspetta_fine",
         "fine\n"},
        {R"(scrivi ciao\r\n{segreto}\r\n)"
         "\naspetta_fine",
         "fine\n"},
        {"chiudi", "chiuso\n"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.passi);
        nuovo_giro();
        aiutante(c.passi);
        auto esito = attacca_ora("", 10s);
        ASSERT_FALSE(esito);
        EXPECT_EQ(esito.errore(), intruso);
        EXPECT_TRUE(entro(5s, [&] { return registro() == c.registro; })) << registro();
    }
}

// The end of the stream right after a secret without line end: the secret
// counts, and the answer read after that end is an empty, malformed line.
TEST_F(Attacco, FineDopoIlSegretoSenzaACapoEUnaRispostaVuota) {
    nuovo_giro();
    aiutante("scrivi {segreto}\nchiudi\naspetta_fine");
    const auto inizio = std::chrono::steady_clock::now();
    auto esito = attacca_ora("", 10s, 3260, 20s);
    ASSERT_FALSE(esito);
    EXPECT_TRUE(esito.errore().starts_with("l'aiutante ha risposto storto (")) << esito.errore();
    // Well below the 20-second limit, so the end of the stream decided the outcome and not a
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, 10s);
}

TEST_F(Attacco, RiportaLaRispostaStortaColTestoDelLettore) {
    struct Caso {
        std::string passi;
        std::string riga; // as the console reads it, trimmed
    };
    // The answers are valid JSON with a null disk, a repeated key, text after the object, a
    // missing "ok", and no line at all. Blanks are trimmed at the ends only; those inside the line
    // reach the message unchanged.
    const Caso casi[] = {
        {R"(scrivi   {"ok":true,"disco":null}  \r\n)", R"({"ok":true,"disco":null})"},
        {R"(scrivi {"ok":true,"ok":false}\r\n)", R"({"ok":true,"ok":false})"},
        {R"(scrivi {"ok":true} e poi\r\n)", R"({"ok":true} e poi)"},
        {R"(scrivi {"disco":2}\r\n)", R"({"disco":2})"},
        {"chiudi", ""}, // the connection ends right after the secret
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.passi);
        nuovo_giro();
        aiutante(R"(scrivi {segreto}\r\n)"
                 "\n" +
                 c.passi + "\naspetta_fine");
        auto esito = attacca_ora("", 10s);
        ASSERT_FALSE(esito);
        // The expected text comes from running the reader on the same line, so this test checks
        // how the message is put together and does not repeat the reader's wording.
        const auto lettura = attacca::leggi_risposta(c.riga);
        ASSERT_FALSE(lettura);
        EXPECT_EQ(esito.errore(),
                  "l'aiutante ha risposto storto (" + lettura.errore() + "): " + c.riga);
    }
}

TEST_F(Attacco, RigheCheNonSonoUtf8SonoErroriDiLettura) {
    const std::string illeggibile = messaggio(testo_non_utf8);
    // The byte 0xff cannot occur in UTF-8. The line fails while being read, before it is compared
    // with the secret, so the error differs from the one for a stranger.
    aiutante(R"(scrivi {segreto}\xff\r\n)");
    auto esito = attacca_ora("", 10s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(), "l'aiutante non si e' presentato: " + illeggibile);

    nuovo_giro();
    // Here the secret is good and the answer holds 0xc0 0xaf, an overlong form that UTF-8 forbids.
    // The same system text now follows the prefix of the second read.
    aiutante(R"(scrivi {segreto}\r\n)"
             "\n"
             R"(scrivi {"ok":true,"nome":"\xc0\xaf"}\r\n)");
    esito = attacca_ora("", 10s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(), "l'aiutante non ha detto com'e' andata: " + illeggibile);
}

TEST_F(Attacco, UnaRispostaNegativaPortaIlSuoTestoEChiude) {
    const std::string non_visto =
        "Windows non vede il disco condiviso. Premi di nuovo Condividi nella console e riprova.";
    // A refusal without "errore" is still a failure, with an empty text, and not a malformed
    // answer.
    const std::pair<std::string, std::string> casi[] = {
        {R"({"ok":false,"errore":")" + non_visto + R"("})", non_visto},
        {R"({"ok":false})", ""},
    };
    for (const auto& [risposta, testo] : casi) {
        SCOPED_TRACE(risposta);
        nuovo_giro();
        aiutante(R"(scrivi {segreto}\r\n)"
                 "\nscrivi " +
                 risposta + R"(\r\n)" + "\naspetta_fine");
        auto esito = attacca_ora("", 10s);
        ASSERT_FALSE(esito);
        EXPECT_EQ(esito.errore(), testo);
        EXPECT_TRUE(entro(5s, [&] { return registro() == "fine\n"; })) << registro();
    }
}

TEST_F(Attacco, DiscoNonAncoraVistoEUnSuccesso) {
    const std::string nota =
        "collegato, ma Windows non mostra ancora il disco: guarda in Gestione disco";
    // The answer has no "byte" field, which is allowed: the size is then 0.
    aiutante(R"(scrivi {segreto}\r\n)"
             "\n"
             R"(scrivi {"ok":true,"disco":-1,"nome":")" +
             nota + R"("}\r\n)" + "\nleggi");
    auto esito = attacca_ora("", 10s);
    ASSERT_TRUE(esito) << esito.errore();
    EXPECT_EQ(esito->disco, -1);
    EXPECT_EQ(esito->nome, nota);
    EXPECT_EQ(esito->byte, 0u);
    EXPECT_TRUE(attacca::vivo(esito.valore()));
}

TEST_F(Attacco, VivoFincheLAiutanteTace) {
    aiutante(R"(scrivi {segreto}\r\n)"
             "\nscrivi " +
             risposta_disco + R"(\r\n)" + "\nleggi");
    auto esito = attacca_ora("", 10s);
    ASSERT_TRUE(esito) << esito.errore();
    EXPECT_TRUE(attacca::vivo(esito.valore()));
    // The helper is blocked reading and sends nothing, so the record must still count as alive
    // after a while. The empty log shows that checking sent it nothing either.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(attacca::vivo(esito.valore()));
    EXPECT_EQ(registro(), "");

    // Dropping the record is a detach order too: the helper sees the end.
    esito.valore() = DiscoAttaccato{};
    EXPECT_TRUE(entro(5s, [&] { return registro() == "fine\n"; })) << registro();
}

TEST_F(Attacco, NonVivoQuandoLAiutanteSeNeVaOParla) {
    // The pause keeps the stray byte out of what the attach reads ahead.
    for (const std::string dopo : {"chiudi", "dormi 500\nscrivi x\nleggi"}) {
        SCOPED_TRACE(dopo);
        nuovo_giro();
        aiutante(R"(scrivi {segreto}\r\n)"
                 "\nscrivi " +
                 risposta_disco + R"(\r\n)" + "\n" + dopo);
        auto esito = attacca_ora("", 10s);
        ASSERT_TRUE(esito) << esito.errore();
        // The first check may come before the close or the byte has arrived, so the state is
        // polled; 5 seconds leave ample room for the 500 ms pause.
        EXPECT_TRUE(entro(5s, [&] { return !attacca::vivo(esito.valore()); }));
    }
}

TEST_F(Attacco, UnaSecondaConnessioneNonEMaiAccettata) {
    // The second connection is opened before the first presents its secret, so it waits in the
    // listener's queue during the whole attach.
    aiutante(R"(secondo intruso\r\n)"
             "\n"
             R"(scrivi {segreto}\r\n)"
             "\nscrivi " +
             risposta_disco + R"(\r\n)" + "\nsecondo_fine\nleggi\nchiudi");
    auto esito = attacca_ora("", 10s);
    ASSERT_TRUE(esito) << esito.errore();
    // The listener goes with the attach, and the waiting connection with it.
    EXPECT_TRUE(entro(5s, [&] { return registro() == "secondo chiuso\n"; })) << registro();
    // Closing the listener must not touch the connection already accepted, which still has to
    // carry the detach order.
    EXPECT_TRUE(attacca::vivo(esito.valore()));
    stacca_ora(std::move(esito.valore()), 1s);
    EXPECT_TRUE(entro(5s, [&] {
        return registro() == "secondo chiuso\nletto stacca\\n\nchiuso\n";
    })) << registro();
}

TEST_F(Attacco, SenzaAiutanteScadeDopoLAttesaEChiudeLaPorta) {
    // Consent given, but no helper ever connects.
    const auto inizio = std::chrono::steady_clock::now();
    // This test sets no helper, so nothing connects and the 400 ms run out. The lower bound below
    // shows that the wait was not cut short.
    auto esito = attacca_ora("", 400ms);
    const auto durata = std::chrono::steady_clock::now() - inizio;
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(),
              "nessuna risposta dopo la richiesta dei poteri: quasi sempre la finestra blu di "
              "Windows e' stata annullata, o e' rimasta nascosta dietro le altre.");
    EXPECT_GE(durata, 400ms);
    EXPECT_LT(durata, 10s);

    const auto porta = static_cast<std::uint16_t>(std::stoi(contenuto(cartella / "comandi.txt")));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket tardivo(io);
    boost::system::error_code ec;
    tardivo.connect({boost::asio::ip::make_address("127.0.0.1"), porta}, ec);
    // A refusal means that nothing listens on the port now; a forgotten listener would have let
    // the connection through.
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

TEST_F(Attacco, ChiSiConnetteETaceNonBloccaLAttacco) {
    // Any local program may take the command port first and say nothing; the
    // attach gives up on it and lets it go, as on a failed read.
    aiutante("aspetta_fine");
    const auto inizio = std::chrono::steady_clock::now();
    // The last argument limits how long a connected helper may stay silent before the secret. It
    // is far shorter than the 10 seconds allowed for connecting, so the time-out comes from the
    // silence.
    auto esito = attacca_ora("", 10s, 3260, 5s, 300ms);
    const auto durata = std::chrono::steady_clock::now() - inizio;
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(),
              "l'aiutante non si e' presentato: " +
                  boost::asio::error::make_error_code(boost::asio::error::timed_out).message());
    EXPECT_GE(durata, 300ms);
    EXPECT_TRUE(entro(5s, [&] { return registro() == "fine\n"; })) << registro();

    // A helper that presents itself late, but within the limit, is still welcome.
    nuovo_giro();
    // The pause of 100 ms lies within the 2 seconds of this round, so the attach goes through.
    aiutante("dormi 100\n"
             R"(scrivi {segreto}\r\n)"
             "\nscrivi " +
             risposta_disco + R"(\r\n)" + "\nleggi");
    esito = attacca_ora("", 10s, 3260, 5s, 2s);
    ASSERT_TRUE(esito) << esito.errore();
}

TEST_F(Attacco, ConsensoNegatoNonAspettaNessuno) {
    imposta("ORVANE_FINTO_CONSENSO", "no");
    const auto inizio = std::chrono::steady_clock::now();
    auto esito = attacca_ora("", 60s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(), "Windows non ha concesso i pieni poteri: hai premuto No nella "
                              "finestra blu, oppure questo utente non puo' darli.");
    // The refusal must end the attach at once instead of using up the 60 seconds. The bound is
    // loose because starting processes can be slow.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, 20s);
}

TEST_F(Attacco, RiscriveLoScriptPerIntero) {
    // The script is written before consent is asked, so a refusal is enough to test the writing.
    imposta("ORVANE_FINTO_CONSENSO", "no");
    // The old file is 100 bytes longer than the script. Overwriting it without cutting it first
    // would leave a tail of x characters behind.
    std::ofstream(script(), std::ios::binary)
        << std::string(attacca::script_aiutante.size() + 100, 'x');
    ASSERT_FALSE(attacca_ora("", 1s));
    EXPECT_EQ(contenuto(script()), attacca::script_aiutante);
}

TEST_F(Attacco, FallimentiPrimaDellaRichiesta) {
    // With no folder to write the script in, the attach fails before consent is asked.
    usa_temporanea(cartella / "non-c-e");
    auto esito = attacca_ora("", 1s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(), "non riesco a preparare l'aiutante: " + messaggio(cartella_mancante));

#ifndef _WIN32
    // On Windows PowerShell is started from the system folder only, which a
    // test cannot empty: this half runs in the Linux build.
    usa_temporanea(temporanea);
    fs::create_directories(cartella / "vuota");
    imposta("PATH", (cartella / "vuota").string());
    esito = attacca_ora("", 1s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore(), "non riesco a chiedere i poteri a Windows: " + messaggio(ENOENT));
#endif
}

TEST_F(Attacco, StaccaAspettaUnAiutanteMutoSoloFinoAlLimite) {
    // The helper reads the detach order but never confirms it, then waits for the console to
    // close.
    aiutante(R"(scrivi {segreto}\r\n)"
             "\nscrivi " +
             risposta_disco + R"(\r\n)" + "\nleggi\naspetta_fine");
    auto esito = attacca_ora("", 10s);
    ASSERT_TRUE(esito) << esito.errore();
    const auto inizio = std::chrono::steady_clock::now();
    stacca_ora(std::move(esito.valore()), 500ms);
    const auto durata = std::chrono::steady_clock::now() - inizio;
    // The detach waits for the whole limit and then closes the connection, which the helper notes
    // as "fine" after the order it read.
    EXPECT_GE(durata, 500ms);
    EXPECT_LT(durata, 5s);
    EXPECT_TRUE(entro(5s, [&] { return registro() == "letto stacca\\n\nfine\n"; })) << registro();
}

TEST_F(Attacco, StaccaUnAiutanteGiaAndatoTornaSubito) {
    aiutante(R"(scrivi {segreto}\r\n)"
             "\nscrivi " +
             risposta_disco + R"(\r\n)" + "\nchiudi");
    auto esito = attacca_ora("", 10s);
    ASSERT_TRUE(esito) << esito.errore();
    // The helper must be gone before the detach starts, or the test could time an ordinary detach
    // instead.
    ASSERT_TRUE(entro(5s, [&] { return registro() == "chiuso\n"; }));
    const auto inizio = std::chrono::steady_clock::now();
    stacca_ora(std::move(esito.valore()), 20s);
    // A closed connection ends the wait early, though the limit is 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, 5s);
}

} // namespace
} // namespace orvane::prova
