// One iSCSI session held open as long as its standard input says, for the
// tests of an idle session: it logs on, then for each line "leggi" reads the
// LUN's first block and prints "letto", or "errore: <libiscsi's text>"; at
// the end of its input it logs off. It never logs on again by itself (libiscsi
// would, silently, after a dropped connection): a session that needed a new
// logon shows as an error.
//
// The line "insisti" makes it talk as Windows' initiator does on an idle
// session: a NOP-Out every 2 seconds, whether or not the earlier ones were
// answered. It prints "insisto" once the first is answered, and when the
// connection fails "errore dopo <n> invii e <m> risposte: <libiscsi's text>",
// then ends; it reads no more input.
//
//   orvane_sessione_iscsi <iscsi://host:port/iqn/lun>
extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

struct Insistenza {
    int inviati = 0;
    int risposte = 0;
    bool fallita = false;
};

void nop_in(iscsi_context*, int stato, void*, void* dati) {
    auto& s = *static_cast<Insistenza*>(dati);
    if (stato != SCSI_STATUS_GOOD) {
        s.fallita = true;
        return;
    }
    if (++s.risposte == 1) {
        std::printf("insisto\n");
        std::fflush(stdout);
    }
}

int insisti(iscsi_context* iscsi) {
    using Orologio = std::chrono::steady_clock;
    constexpr auto intervallo = std::chrono::seconds(2);
    Insistenza s;
    auto prossimo = Orologio::now();
    for (;;) {
        if (Orologio::now() >= prossimo) {
            if (iscsi_nop_out_async(iscsi, nop_in, nullptr, 0, &s) != 0)
                s.fallita = true;
            ++s.inviati;
            prossimo += intervallo;
        }
        const auto resto = std::chrono::ceil<std::chrono::milliseconds>(prossimo - Orologio::now());
        pollfd p{iscsi_get_fd(iscsi), static_cast<short>(iscsi_which_events(iscsi)), 0};
        const int pronti = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, resto.count())));
        if ((pronti > 0 && iscsi_service(iscsi, p.revents) != 0) || s.fallita) {
            std::printf("errore dopo %d invii e %d risposte: %s\n", s.inviati, s.risposte,
                        iscsi_get_error(iscsi));
            std::fflush(stdout);
            return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <iscsi url>\n", argv[0]);
        return 2;
    }
    iscsi_context* iscsi = iscsi_create_context("iqn.2026-01.prova:sessione");
    iscsi_url* url = iscsi_parse_full_url(iscsi, argv[1]);
    if (!url) {
        std::printf("errore: %s\n", iscsi_get_error(iscsi));
        return 1;
    }
    iscsi_set_targetname(iscsi, url->target);
    iscsi_set_session_type(iscsi, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(iscsi, ISCSI_HEADER_DIGEST_NONE);
    iscsi_set_noautoreconnect(iscsi, 1);
    if (iscsi_full_connect_sync(iscsi, url->portal, url->lun) != 0) {
        std::printf("errore: %s\n", iscsi_get_error(iscsi));
        return 1;
    }
    const int lun = url->lun;
    iscsi_destroy_url(url);
    std::printf("pronta\n");
    std::fflush(stdout);

    std::string riga;
    while (std::getline(std::cin, riga)) {
        if (riga == "insisti") {
            const int esito = insisti(iscsi);
            iscsi_destroy_context(iscsi);
            return esito;
        }
        if (riga != "leggi")
            continue;
        scsi_task* t = iscsi_read10_sync(iscsi, lun, 0, 512, 512, 0, 0, 0, 0, 0);
        if (t && t->status == SCSI_STATUS_GOOD)
            std::printf("letto\n");
        else
            std::printf("errore: %s\n", iscsi_get_error(iscsi));
        std::fflush(stdout);
        if (t)
            scsi_free_scsi_task(t);
    }
    iscsi_logout_sync(iscsi);
    iscsi_destroy_context(iscsi);
    return 0;
}
