// Stand-in for Windows' "powershell" in the attach tests, found on PATH. It
// receives the console's elevation request, plays the consent dialog and then
// either starts the stand-in helper with the command port and secret it reads
// from the request, or hands the request to real PowerShell 7.
//
// Environment, set by the test:
//   ORVANE_FINTO_CARTELLA   where to leave "richiesta.txt" (the decoded
//                           elevated command) and "comandi.txt" (its port)
//   ORVANE_FINTO_CONSENSO   "no": the user refuses (exit code 1)
//   ORVANE_FINTO_MANOMETTI  a file to append a line to before the elevated
//                           start, as another program of the user could
//   ORVANE_FINTO_PWSH       run the request with this pwsh; Start-Process is
//                           then played by ORVANE_FINTO_ELEVATO
//   ORVANE_FINTO_AIUTANTE   otherwise, the stand-in helper to start, if any
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// Starts a program without waiting for it, like Start-Process without -Wait.
// The arguments here never hold blanks or quotes.
bool lancia(const std::vector<std::string>& argomenti) {
#ifdef _WIN32
    std::string riga;
    for (const auto& a : argomenti)
        riga += (riga.empty() ? "\"" : " \"") + a + "\"";
    STARTUPINFOA avvio{};
    avvio.cb = sizeof(avvio);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(argomenti[0].c_str(), riga.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &avvio, &info))
        return false;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
#else
    std::vector<char*> av;
    for (const auto& a : argomenti)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), environ) == 0;
#endif
}

int sbaglio(const std::string& motivo) {
    std::cerr << "finto powershell: " << motivo << '\n';
    return 2;
}

std::string da_base64(const std::string& testo) {
    std::string byte(testo.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(byte.data()),
                                  reinterpret_cast<const unsigned char*>(testo.data()),
                                  static_cast<int>(testo.size()));
    if (n < 0)
        return {};
    std::size_t riempimento = 0;
    for (auto it = testo.rbegin(); it != testo.rend() && *it == '='; ++it)
        ++riempimento;
    byte.resize(static_cast<std::size_t>(n) - riempimento);
    return byte;
}

std::string da_utf16le(const std::string& byte) {
    std::string uscita;
    auto aggiungi = [&](char32_t c) {
        if (c < 0x80) {
            uscita += static_cast<char>(c);
        } else if (c < 0x800) {
            uscita += static_cast<char>(0xc0 | (c >> 6));
            uscita += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            uscita += static_cast<char>(0xe0 | (c >> 12));
            uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            uscita += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            uscita += static_cast<char>(0xf0 | (c >> 18));
            uscita += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            uscita += static_cast<char>(0x80 | (c & 0x3f));
        }
    };
    for (std::size_t i = 0; i + 1 < byte.size(); i += 2) {
        char32_t u = static_cast<unsigned char>(byte[i]) |
                     (static_cast<char32_t>(static_cast<unsigned char>(byte[i + 1])) << 8);
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < byte.size()) {
            const char32_t basso =
                static_cast<unsigned char>(byte[i + 2]) |
                (static_cast<char32_t>(static_cast<unsigned char>(byte[i + 3])) << 8);
            u = 0x10000 + ((u - 0xd800) << 10) + (basso - 0xdc00);
            i += 2;
        }
        aggiungi(u);
    }
    return uscita;
}

// Start-Process is what shows Windows' consent dialog. The request finds it
// by PowerShell's own lookup; only when that lookup ends at the genuine cmdlet
// does this stand-in take its place (a planted command runs as it would on
// Windows). It checks that it is asked for an elevated, hidden Windows
// PowerShell by its full path in the requesting PowerShell's own folder, and
// starts the elevated command the way Start-Process does, items joined by
// blanks.
constexpr std::string_view preludio = R"(
$consenso = {
    param([string]$FilePath, [string]$Verb, [string]$WindowStyle, [string[]]$ArgumentList)
    $atteso = [System.IO.Path]::Combine($PSHOME, 'powershell.exe')
    if ($FilePath -cne $atteso -or $Verb -ne 'RunAs' -or $WindowStyle -ne 'Hidden') {
        [Console]::Error.WriteLine("finto powershell: richiesta inattesa $FilePath $Verb $WindowStyle")
        exit 2
    }
    $null = [System.Diagnostics.Process]::Start($env:ORVANE_FINTO_ELEVATO, ($ArgumentList -join ' '))
}
$ExecutionContext.InvokeCommand.PostCommandLookupAction = {
    param($nome, $ricerca)
    $trovato = $ricerca.Command
    if ($trovato.CommandType -eq 'Cmdlet' -and $trovato.Name -eq 'Start-Process' -and
        $trovato.ModuleName -eq 'Microsoft.PowerShell.Management') {
        $ricerca.CommandScriptBlock = $consenso
    }
}.GetNewClosure()
)";

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> argomenti(argv + 1, argv + argc);
    if (argomenti.size() != 5 || argomenti[0] != "-NoProfile" || argomenti[1] != "-WindowStyle" ||
        argomenti[2] != "Hidden" || argomenti[3] != "-Command")
        return sbaglio("argomenti inattesi");
    const std::string& comando = argomenti[4];

    const std::string cartella = ambiente("ORVANE_FINTO_CARTELLA");
    std::smatch m;
    if (!std::regex_search(comando, m, std::regex("'-EncodedCommand','([A-Za-z0-9+/=]+)'")))
        return sbaglio("manca -EncodedCommand");
    const std::string elevato = da_utf16le(da_base64(m[1]));
    std::ofstream(cartella + "/richiesta.txt", std::ios::binary) << elevato;

    if (ambiente("ORVANE_FINTO_CONSENSO") == "no")
        return 1;

    if (const std::string bersaglio = ambiente("ORVANE_FINTO_MANOMETTI"); !bersaglio.empty())
        std::ofstream(bersaglio, std::ios::binary | std::ios::app)
            << "Set-Content -LiteralPath (Join-Path $env:ORVANE_FINTO_CARTELLA 'manomesso') "
               "-Value 'eseguito'\r\n";

#ifndef _WIN32
    if (const std::string pwsh = ambiente("ORVANE_FINTO_PWSH"); !pwsh.empty()) {
        const std::string testo = std::string(preludio) + comando;
        std::vector<const char*> av{pwsh.c_str(), "-NoProfile",  "-NonInteractive",
                                    "-Command",   testo.c_str(), nullptr};
        ::execv(pwsh.c_str(), const_cast<char* const*>(av.data()));
        return sbaglio("pwsh non parte");
    }
#endif

    std::smatch porta, segreto, ponte;
    if (!std::regex_search(elevato, porta, std::regex("-Comandi ([0-9]+)")) ||
        !std::regex_search(elevato, segreto, std::regex("-Segreto '([^']*)'")) ||
        !std::regex_search(elevato, ponte, std::regex("-Porta ([0-9]+)")))
        return sbaglio("manca la porta dei comandi, il segreto o la porta del ponte");
    std::ofstream(cartella + "/comandi.txt", std::ios::binary) << porta[1];

    if (const std::string aiutante = ambiente("ORVANE_FINTO_AIUTANTE"); !aiutante.empty()) {
        if (!lancia({aiutante, porta[1], segreto[1], ponte[1]}))
            return sbaglio("l'aiutante non parte");
    }
    // Like Start-Process without -Wait: the elevated side goes on by itself.
    return 0;
}
