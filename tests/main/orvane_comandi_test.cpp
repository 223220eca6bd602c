// orvane-comandi end to end: a real child process fed JSON lines.
#include "attacca/banco.hpp"
#include "supporto/relay_prova.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::prova {
namespace {

namespace json = boost::json;

class Processo {
public:
    Processo() {
        int dentro[2], fuori[2];
        if (::pipe(dentro) != 0 || ::pipe(fuori) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t azioni;
        posix_spawn_file_actions_init(&azioni);
        posix_spawn_file_actions_adddup2(&azioni, dentro[0], 0);
        posix_spawn_file_actions_adddup2(&azioni, fuori[1], 1);
        posix_spawn_file_actions_addclose(&azioni, dentro[1]);
        posix_spawn_file_actions_addclose(&azioni, fuori[0]);
        char* argv[] = {const_cast<char*>(ORVANE_COMANDI), nullptr};
        if (posix_spawn(&pid_, ORVANE_COMANDI, &azioni, nullptr, argv, environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&azioni);
        ::close(dentro[0]);
        ::close(fuori[1]);
        scrivi_ = dentro[1];
        leggi_ = fuori[0];
    }
    ~Processo() {
        chiudi_ingresso();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(leggi_);
    }

    void manda(const std::string& riga) {
        const std::string tutto = riga + "\n";
        ASSERT_EQ(::write(scrivi_, tutto.data(), tutto.size()), ssize_t(tutto.size()));
    }
    void chiudi_ingresso() {
        if (scrivi_ >= 0)
            ::close(std::exchange(scrivi_, -1));
    }
    // The next answer line, or empty after the time limit or end of output.
    std::string riga(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        for (;;) {
            if (auto a_capo = buffer_.find('\n'); a_capo != std::string::npos) {
                auto r = buffer_.substr(0, a_capo);
                buffer_.erase(0, a_capo + 1);
                return r;
            }
            pollfd p{leggi_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0)
                return "";
            char blocco[4096];
            const auto n = ::read(leggi_, blocco, sizeof blocco);
            if (n <= 0)
                return "";
            buffer_.append(blocco, static_cast<std::size_t>(n));
        }
    }
    // The exit status, once the program has ended by itself.
    int fine() {
        int stato = 0;
        ::waitpid(std::exchange(pid_, -1), &stato, 0);
        return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    }

private:
    pid_t pid_ = -1;
    int scrivi_ = -1, leggi_ = -1;
    std::string buffer_;
};

class OrvaneComandi : public BancoAttacco {};

TEST_F(OrvaneComandi, OverlappingCallsAnswerAsTheyEndWithTheirIds) {
    RelayProva relay;
    imposta("ORVANE_FINTO_AIUTANTE", ORVANE_FINTO_AIUTANTE);
    imposta("ORVANE_FINTO_PASSI", "scrivi {segreto}\\n\ndormi 1000\n"
                                  "scrivi {\"ok\":true,\"disco\":2,\"nome\":\"D\",\"byte\":9}\\n\n"
                                  "aspetta_fine\n");
    Processo p;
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
