#include "supporto/tgtd_prova.hpp"

#include "supporto/rete.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::prova {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* tgtd = "/usr/sbin/tgtd";
constexpr const char* tgtadm = "/usr/sbin/tgtadm";

std::string leggi(const fs::path& p) {
    std::ifstream f(p);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace

std::string lun_iscsi(std::uint16_t porta, const std::string& iqn) {
    return fmt::format("iscsi://127.0.0.1:{}/{}/1", porta, iqn);
}

bool TgtdProva::installato() {
    return fs::exists(tgtd) && fs::exists(tgtadm);
}

TgtdProva::TgtdProva(const fs::path& cartella, std::string iqn, std::uintmax_t dimensione)
    : iqn_(std::move(iqn)) {
    porta_ = porta_libera();
    // The management socket is /var/run/tgtd/socket.<n>: pick a free n
    // (tgtd takes at most 32767).
    controllo_ = 1000 + static_cast<int>(std::random_device{}() % 30000);
    while (fs::exists(fmt::format("/var/run/tgtd/socket.{}", controllo_)))
        ++controllo_;
    immagine_ = cartella / "disco.img";
    registro_ = cartella / "tgtd.log";
    std::ofstream(immagine_).close();
    fs::resize_file(immagine_, dimensione);

    try {
        tgtd_.emplace(std::vector<std::string>{
            "/bin/sh", "-c",
            fmt::format("exec {} -f -C {} --iscsi portal=127.0.0.1:{} >{} 2>&1", tgtd, controllo_,
                        porta_, registro_.generic_string())});
    } catch (const std::runtime_error&) {
    }
}

TgtdProva::~TgtdProva() {
    tgtd_.reset();
    std::error_code ignorato;
    fs::remove(fmt::format("/var/run/tgtd/socket.{}", controllo_), ignorato);
    fs::remove(fmt::format("/var/run/tgtd/socket.{}.lock", controllo_), ignorato);
}

std::string TgtdProva::configura() {
    if (!tgtd_)
        return "cannot start tgtd";
    const auto adm = fmt::format("{} -C {} --lld iscsi ", tgtadm, controllo_);
    Uscita u;
    for (int i = 0; i < 100; ++i) { // tgtd needs a moment to open its socket
        u = esegui_comando(adm + "--op show --mode target");
        if (u.codice == 0)
            break;
        std::this_thread::sleep_for(50ms);
    }
    if (u.codice != 0)
        return "tgtd did not come up: " + u.testo + leggi(registro_);
    for (const auto& passo : {fmt::format("--op new --mode target --tid 1 -T {}", iqn_),
                              fmt::format("--op new --mode logicalunit --tid 1 --lun 1 -b {}",
                                          immagine_.generic_string()),
                              std::string("--op bind --mode target --tid 1 -I ALL")}) {
        u = esegui_comando(adm + passo);
        if (u.codice != 0)
            return "tgtadm " + passo + ": " + u.testo;
    }
    return {};
}

} // namespace orvane::prova
