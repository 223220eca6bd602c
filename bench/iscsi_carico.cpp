// iSCSI load as an initiator makes it: READ10 or WRITE10 commands of a fixed
// size at random block-aligned places of a LUN, with a fixed number always in
// flight, for a fixed time. Prints one line:
//
//   ops=<completed> iops=<per second> mbs=<MB/s> p50=<us> p99=<us>
//
//   orvane_iscsi_carico <iscsi://host:port/iqn/lun> lettura|scrittura <in flight> <seconds>
//                       [bytes per command, default 4096]
//
// libiscsi's asynchronous interface keeps the commands in flight from one
// thread, as a kernel initiator's queue does.
extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Orologio = std::chrono::steady_clock;

// State of one run, shared by main, invia and completato. It needs no lock: the callbacks run
// inside iscsi_service, which main calls from its only thread. Commands hold a pointer to it, so
// it must outlive them.
struct Carico {
    iscsi_context* iscsi = nullptr;
    int lun = 0;
    bool scrittura = false;
    std::uint32_t blocco = 512;
    std::uint32_t blocchi_per_comando = 8;
    std::uint32_t blocchi_disco = 0;
    // Every write sends this same buffer, so it must not be resized or changed while commands are
    // in flight. Its size is also the bytes per command in the MB/s figure, for reads too.
    std::vector<unsigned char> dati;
    // The fixed seed makes every run draw the same sequence of places.
    std::mt19937 caso{12345};
    Orologio::time_point fine;
    bool finito = false;
    int in_volo = 0;
    long completati = 0;
    bool guasto = false;
    std::vector<double> tempi;
};

// Allocated by invia for one command and freed by completato, or by invia itself when queueing
// fails.
struct Comando {
    Carico* c;
    Orologio::time_point inizio;
};

bool invia(Carico& c);

// Replaces each good command with a new one until the deadline, which holds the number in flight
// constant. After the deadline or a failure nothing is replaced, so in_volo drains to zero and
// main's loop ends.
void completato(iscsi_context*, int stato, void* dati_comando, void* privati) {
    auto* comando = static_cast<Comando*>(privati);
    Carico& c = *comando->c;
    --c.in_volo;
    if (dati_comando)
        scsi_free_scsi_task(static_cast<scsi_task*>(dati_comando));
    if (stato != SCSI_STATUS_GOOD) {
        std::fprintf(stderr, "command failed: %s\n", iscsi_get_error(c.iscsi));
        c.guasto = true;
    } else {
        ++c.completati;
        c.tempi.push_back(
            std::chrono::duration<double, std::micro>(Orologio::now() - comando->inizio).count());
    }
    // c refers to main's object, not to the command, so it is still usable after this.
    delete comando;
    if (!c.guasto && Orologio::now() < c.fine)
        invia(c);
    else
        c.finito = true;
}

bool invia(Carico& c) {
    const std::uint32_t posti = c.blocchi_disco / c.blocchi_per_comando;
    // Draws a slot and scales it to blocks, so a command starts on a multiple of its own size and
    // ends within the disk. With 2097152 blocks and 8 per command there are 262144 slots; a draw
    // of 262145 gives slot 1, block 8.
    const std::uint32_t lba = (c.caso() % posti) * c.blocchi_per_comando;
    const auto lunghezza = c.blocco * c.blocchi_per_comando;
    auto* comando = new Comando{&c, Orologio::now()};
    scsi_task* t =
        c.scrittura
            ? iscsi_write10_task(c.iscsi, c.lun, lba, c.dati.data(), lunghezza,
                                 static_cast<int>(c.blocco), 0, 0, 0, 0, 0, completato, comando)
            : iscsi_read10_task(c.iscsi, c.lun, lba, lunghezza, static_cast<int>(c.blocco), 0, 0, 0,
                                0, 0, completato, comando);
    if (!t) {
        delete comando;
        std::fprintf(stderr, "cannot queue a command: %s\n", iscsi_get_error(c.iscsi));
        c.guasto = true;
        return false;
    }
    ++c.in_volo;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <iscsi url> lettura|scrittura <in flight> <seconds> "
                     "[bytes]\n",
                     argv[0]);
        return 2;
    }
    Carico c;
    c.scrittura = std::strcmp(argv[2], "scrittura") == 0;
    const int profondita = std::max(1, std::atoi(argv[3]));
    const double secondi = std::atof(argv[4]);
    const std::uint32_t byte = argc > 5 ? static_cast<std::uint32_t>(std::atol(argv[5])) : 4096;

    c.iscsi = iscsi_create_context("iqn.2026-01.banco:carico");
    iscsi_url* url = iscsi_parse_full_url(c.iscsi, argv[1]);
    if (!url) {
        std::fprintf(stderr, "bad url: %s\n", iscsi_get_error(c.iscsi));
        return 1;
    }
    iscsi_set_targetname(c.iscsi, url->target);
    iscsi_set_session_type(c.iscsi, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(c.iscsi, ISCSI_HEADER_DIGEST_NONE);
    c.lun = url->lun;
    if (iscsi_full_connect_sync(c.iscsi, url->portal, url->lun) != 0) {
        std::fprintf(stderr, "login failed: %s\n", iscsi_get_error(c.iscsi));
        return 1;
    }
    iscsi_destroy_url(url);

    scsi_task* capacita = iscsi_readcapacity10_sync(c.iscsi, c.lun, 0, 0);
    auto* rc10 =
        capacita ? static_cast<scsi_readcapacity10*>(scsi_datain_unmarshall(capacita)) : nullptr;
    if (!rc10) {
        std::fprintf(stderr, "READ CAPACITY failed: %s\n", iscsi_get_error(c.iscsi));
        return 1;
    }
    c.blocco = rc10->block_size;
    // READ CAPACITY reports the address of the last block, hence the one added.
    c.blocchi_disco = rc10->lba + 1;
    // rc10 belongs to this task, so its fields are copied out first.
    scsi_free_scsi_task(capacita);
    // Rounds down to whole blocks, with at least one: with 512-byte blocks, 4096 bytes make 8
    // blocks and 1000 make 1.
    c.blocchi_per_comando = std::max<std::uint32_t>(1, byte / c.blocco);
    c.dati.assign(static_cast<std::size_t>(c.blocco) * c.blocchi_per_comando, 0x5a);

    const auto inizio = Orologio::now();
    c.fine = inizio +
             std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(secondi));
    for (int i = 0; i < profondita; ++i)
        if (!invia(c))
            return 1;
    // Every wait is bounded: a target or bridge that stops answering ends the
    // run as a failure instead of holding it.
    auto ultimo_progresso = Orologio::now();
    long visti = 0;
    while (c.in_volo > 0) {
        pollfd p{iscsi_get_fd(c.iscsi), static_cast<short>(iscsi_which_events(c.iscsi)), 0};
        // The one-second timeout lets the stall check below run even when the socket stays silent.
        const int n = ::poll(&p, 1, 1000);
        if (n < 0 || iscsi_service(c.iscsi, n > 0 ? p.revents : 0) < 0) {
            std::fprintf(stderr, "connection failed: %s\n", iscsi_get_error(c.iscsi));
            return 1;
        }
        // Only successful completions count as progress.
        if (c.completati != visti) {
            visti = c.completati;
            ultimo_progresso = Orologio::now();
        } else if (Orologio::now() - ultimo_progresso > std::chrono::seconds(10)) {
            std::fprintf(stderr, "no command completed for 10 s\n");
            return 1;
        }
    }
    // Includes the drain after the deadline, because the commands completed then are counted too.
    const double trascorsi = std::chrono::duration<double>(Orologio::now() - inizio).count();
    if (c.guasto)
        return 1;
    iscsi_logout_sync(c.iscsi);
    iscsi_destroy_context(c.iscsi);

    std::sort(c.tempi.begin(), c.tempi.end());
    // Takes the sample at the rank rounded down, without interpolating: of 200 sorted times, p50
    // is index 99 (99.5) and p99 is index 197 (197.01).
    const auto percentile = [&](double q) {
        return c.tempi.empty() ? 0.0 : c.tempi[static_cast<std::size_t>(q * (c.tempi.size() - 1))];
    };
    const double iops = static_cast<double>(c.completati) / trascorsi;
    std::printf("ops=%ld iops=%.0f mbs=%.1f p50=%.1f p99=%.1f\n", c.completati, iops,
                iops * c.dati.size() / 1e6, percentile(0.5), percentile(0.99));
    return 0;
}
