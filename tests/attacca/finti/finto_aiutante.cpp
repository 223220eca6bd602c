// Stand-in for the elevated helper in the attach tests: connects to the
// console's command port and follows a list of steps, noting what it reads.
//
//   finto_aiutante <porta dei comandi> <segreto> <porta del ponte>
//
// ORVANE_FINTO_PASSI holds one step per line:
//   scrivi <testo>   write the text; \r, \n, \t, \xHH and \\ are escapes and
//                    {segreto} stands for the secret
//   leggi            read one line and note it ("letto <line>", escaped the
//                    same way), or note "fine" at the end of the stream
//   aspetta_fine     read until the end of the stream, then note "fine"
//   chiudi           close the connection and note "chiuso"
//   dormi <ms>       pause
//   secondo <testo>  open a second connection and write the text on it
//   secondo_fine     wait for the end of the second connection, note
//                    "secondo chiuso"
//   sonda_ponte      try the bridge's port, as the iSCSI logoff would, and
//                    note "ponte acceso" or "ponte spento"
// Notes go, one a line, to ORVANE_FINTO_CARTELLA/registro.txt.
#ifdef _WIN32
#include <winsock2.h>
using Presa = SOCKET;
constexpr Presa nessuna_presa = INVALID_SOCKET;
constexpr int MSG_NOSIGNAL = 0;
void chiudi(Presa p) {
    ::closesocket(p);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Presa = int;
constexpr Presa nessuna_presa = -1;
void chiudi(Presa p) {
    ::close(p);
}
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string segreto;
std::string registro;

void annota(const std::string& riga) {
    std::ofstream(registro, std::ios::app | std::ios::binary) << riga << '\n';
}

// A connection to 127.0.0.1, or nessuna_presa.
Presa prova_porta(int porta) {
#ifdef _WIN32
    static const bool avviato = [] {
        WSADATA dati;
        return ::WSAStartup(MAKEWORD(2, 2), &dati) == 0;
    }();
    (void)avviato;
#endif
    const Presa fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        chiudi(fd);
        return nessuna_presa;
    }
    return fd;
}

Presa connetti(int porta) {
    const Presa fd = prova_porta(porta);
    if (fd == nessuna_presa) {
        annota("connessione fallita");
        std::exit(3);
    }
    return fd;
}

std::string svolgi(const std::string& testo) {
    std::string uscita;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if (testo.compare(i, 9, "{segreto}") == 0) {
            uscita += segreto;
            i += 8;
        } else if (testo.compare(i, 2, "\\x") == 0 && i + 3 < testo.size()) {
            uscita += static_cast<char>(std::stoi(testo.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (testo[i] == '\\' && i + 1 < testo.size()) {
            const char c = testo[++i];
            uscita += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            uscita += testo[i];
        }
    }
    return uscita;
}

std::string avvolgi(const std::string& testo) {
    std::string uscita;
    for (const char c : testo)
        uscita += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    return uscita;
}

void scrivi(Presa fd, const std::string& testo) {
    std::size_t fatti = 0;
    while (fatti < testo.size()) {
        const auto n =
            ::send(fd, testo.data() + fatti, static_cast<int>(testo.size() - fatti), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        fatti += static_cast<std::size_t>(n);
    }
}

// Reads byte by byte so that nothing after the line is taken away.
bool leggi_riga(Presa fd, std::string& riga) {
    riga.clear();
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        riga += c;
        if (c == '\n')
            return true;
    }
    return !riga.empty();
}

void aspetta_fine(Presa fd) {
    char buffer[256];
    while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const int porta = std::atoi(argv[1]);
    segreto = argv[2];
    const int porta_ponte = std::atoi(argv[3]);
    const char* cartella = std::getenv("ORVANE_FINTO_CARTELLA");
    registro = std::string(cartella ? cartella : ".") + "/registro.txt";
    const char* passi = std::getenv("ORVANE_FINTO_PASSI");

    const Presa fd = connetti(porta);
    Presa secondo = nessuna_presa;
    std::istringstream elenco(passi ? passi : "");
    for (std::string passo; std::getline(elenco, passo);) {
        const auto spazio = passo.find(' ');
        const std::string verbo = passo.substr(0, spazio);
        const std::string resto = spazio == std::string::npos ? "" : passo.substr(spazio + 1);
        if (verbo == "scrivi") {
            scrivi(fd, svolgi(resto));
        } else if (verbo == "leggi") {
            std::string riga;
            annota(leggi_riga(fd, riga) ? "letto " + avvolgi(riga) : "fine");
        } else if (verbo == "aspetta_fine") {
            aspetta_fine(fd);
            annota("fine");
        } else if (verbo == "chiudi") {
            chiudi(fd);
            annota("chiuso");
        } else if (verbo == "dormi") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(resto)));
        } else if (verbo == "secondo") {
            secondo = connetti(porta);
            scrivi(secondo, svolgi(resto));
        } else if (verbo == "sonda_ponte") {
            const Presa sonda = prova_porta(porta_ponte);
            annota(sonda != nessuna_presa ? "ponte acceso" : "ponte spento");
            if (sonda != nessuna_presa)
                chiudi(sonda);
        } else if (verbo == "secondo_fine") {
            aspetta_fine(secondo);
            annota("secondo chiuso");
        } else {
            std::cerr << "finto aiutante: passo sconosciuto " << passo << '\n';
            return 2;
        }
    }
    return 0;
}
