#pragma once
// A real iSCSI target for the tests and the benchmark: Debian's tgtd in the
// foreground serving one sparse disk image as LUN 1, with a private
// management socket and its own iSCSI port on 127.0.0.1, so that parallel
// runs never meet. It ends with this object.

#include "supporto/processo.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::prova {

// libiscsi's address of LUN 1 of `iqn` reached through `porta` on 127.0.0.1
// (the target's own port, or a bridge's that leads to it).
std::string lun_iscsi(std::uint16_t porta, const std::string& iqn);

class TgtdProva {
public:
    // tgtd and tgtadm are where Debian's package tgt puts them.
    static bool installato();

    // The image of `dimensione` bytes and tgtd's log go in `cartella`.
    TgtdProva(const std::filesystem::path& cartella, std::string iqn, std::uintmax_t dimensione);
    ~TgtdProva();
    TgtdProva(const TgtdProva&) = delete;
    TgtdProva& operator=(const TgtdProva&) = delete;

    // Empty when the target serves the image; otherwise why it does not.
    std::string configura();

    std::uint16_t porta() const { return porta_; }
    std::string lun(std::uint16_t porta) const { return lun_iscsi(porta, iqn_); }

private:
    std::string iqn_;
    std::uint16_t porta_ = 0;
    int controllo_ = 0;
    std::filesystem::path immagine_, registro_;
    std::optional<Processo> tgtd_;
};

} // namespace orvane::prova
