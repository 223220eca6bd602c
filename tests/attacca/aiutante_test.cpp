// The real helper script run by real PowerShell 7, started through the real
// elevation command: the stand-in "powershell" plays only the consent dialog
// and Start-Process, and a module of stand-in cmdlets plays the iSCSI
// initiator, keeping its state in a JSON file that the tests read.
#include "attacca/elevazione.hpp"
#include "banco.hpp"
#include "impostazioni.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>

#ifdef _WIN32

// The stand-in "powershell" hands the request to PowerShell 7 by replacing
// itself with it, and PowerShell 7 is a Linux program here: a Windows program
// under Wine cannot do that. These tests run in the Linux build.
TEST(AiutanteReale, GiraNellaCostruzioneLinux) {
    GTEST_SKIP() << "the real helper script runs under PowerShell 7 in the Linux build only";
}

#else

#include <unistd.h>

namespace orvane::prova {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::string_literals;

// Tests append a digit to this, as in prefisso + "7". The helper treats a node as a candidate only
// when its name starts this way.
const std::string prefisso = "iqn.2026-01."s + impostazioni::dominio_rovesciato + ".orvane:disco";
const std::string estraneo = "iqn.1991-05.com.microsoft:altro";

// Tries the PATH entries from left to right and returns the first executable pwsh, then falls back
// to the dotnet tools folder under HOME. An unset variable skips its half of the search. An empty
// result makes SetUp skip the test instead of failing it.
std::optional<fs::path> trova_pwsh() {
    if (const char* path = std::getenv("PATH")) {
        std::string_view resto = path;
        while (!resto.empty()) {
            // Without a colon, find returns npos, and min turns that into the length of the rest,
            // so the last entry is taken whole.
            const auto fine = std::min(resto.find(':'), resto.size());
            const fs::path candidato = fs::path(resto.substr(0, fine)) / "pwsh";
            if (::access(candidato.c_str(), X_OK) == 0)
                return candidato;
            // Drops the entry and its colon. With "/a:/b", fine is 2 and 3 characters go, leaving
            // "/b"; there fine is 2 again but only 2 characters are left, so min keeps
            // remove_prefix within the view and the loop ends on an empty rest.
            resto.remove_prefix(std::min(fine + 1, resto.size()));
        }
    }
    if (const char* casa = std::getenv("HOME")) {
        const fs::path candidato = fs::path(casa) / ".dotnet/tools/pwsh";
        if (::access(candidato.c_str(), X_OK) == 0)
            return candidato;
    }
    return std::nullopt;
}

json::object disco(int numero, std::string nome, std::uint64_t byte) {
    return {{"Number", numero},
            {"FriendlyName", nome},
            {"Size", byte},
            {"OperationalStatus", "Online"},
            {"PartitionStyle", "RAW"}};
}

json::object bersaglio(std::string nodo, json::value d = nullptr, bool connesso = false) {
    return {{"NodeAddress", nodo}, {"IsConnected", connesso}, {"disco", d}};
}

json::object portale(std::string indirizzo, int porta) {
    return {{"TargetPortalAddress", indirizzo}, {"TargetPortalPortNumber", porta}};
}

// The disk that is there before the attach and must still be there after the detach. Its presence
// means the helper has to find the new disk, not just take the first one listed.
const json::object disco_sistema = disco(0, "Disco di sistema", 256ull << 30);

class AiutanteVero : public BancoAttacco {
protected:
    void SetUp() override {
        BancoAttacco::SetUp();
        const auto pwsh = trova_pwsh();
        // A skip in SetUp also keeps the test body from running, so pwsh can be dereferenced
        // freely further down.
        if (!pwsh)
            GTEST_SKIP() << "PowerShell 7 (pwsh) not found on PATH nor in ~/.dotnet/tools: "
                            "the helper script cannot be run (dotnet tool install --global "
                            "PowerShell)";
        // The elevated PowerShell: real pwsh, given exactly the arguments
        // that Windows would pass on. Its module path is pinned by the
        // command itself, so the stand-in cmdlets come imported by full path
        // before the command runs; its exit code is kept.
        const fs::path elevato = cartella / "elevato";
        const std::string finti = std::string(ORVANE_FINTI) + "/FintoWindows/FintoWindows.psd1";
        // The script accepts exactly five arguments and otherwise leaves exit code 2 and a note in
        // the log. The last argument is Base64 of UTF-16 text; it travels in an environment
        // variable, and the escaped dollar leaves its reading to PowerShell instead of sh. The
        // exit code is written under another name and then renamed, so whoever waits for
        // elevato.uscita cannot find it still empty. The temporary stream closes at the end of the
        // statement, before the script can be started.
        std::ofstream(elevato)
            << "#!/bin/sh\n"
               "cd \"$ORVANE_FINTO_CARTELLA\"\n"
               "if [ $# -eq 5 ] && [ \"$1 $2 $3 $4\" = '-NoProfile -ExecutionPolicy Bypass "
               "-EncodedCommand' ]; then\n"
               "    XDG_CACHE_HOME=\"$ORVANE_FINTO_CARTELLA/cache-elevato\" "
               "ORVANE_FINTO_CODIFICATO=\"$5\" \"$ORVANE_FINTO_PWSH\" -NoProfile "
               "-NonInteractive -Command \"Import-Module -Name '"
            << finti
            << "'; & ([scriptblock]::Create([System.Text.Encoding]::Unicode.GetString("
               "[System.Convert]::FromBase64String(\\$env:ORVANE_FINTO_CODIFICATO))))\" "
               ">elevato.log 2>&1\n"
               "    echo $? >elevato.nuovo\n"
               "else\n"
               "    echo \"argomenti inattesi: $*\" >elevato.log\n"
               "    echo 2 >elevato.nuovo\n"
               "fi\n"
               "mv elevato.nuovo elevato.uscita\n";
        // A file made by ofstream has no execute permission, and without it the script could not
        // be started.
        fs::permissions(elevato, fs::perms::owner_all);
        imposta("ORVANE_FINTO_PWSH", pwsh->string());
        imposta("ORVANE_FINTO_ELEVATO", elevato.string());
        imposta("ORVANE_FINTO_STATO", (cartella / "stato.json").string());
        // The user's own module folder is this test's (PowerShell 7 on Linux
        // keeps it under XDG_DATA_HOME), as is the rest of the module path.
        imposta("XDG_DATA_HOME", (cartella / "dati").string());
        imposta("PSModulePath", std::nullopt);
        imposta("PSModuleAnalysisCachePath", (cartella / "analisi-moduli").string());
        // PowerShell 7 keeps a start-up profile in its cache folder that two
        // processes starting or ending at once can corrupt, and a corrupt one
        // makes the next start crash (PowerShell issue 26528). Tests run in
        // parallel, and the elevated PowerShell starts as the first one ends:
        // each gets a cache folder of its own.
        imposta("XDG_CACHE_HOME", (cartella / "cache").string());
        // Telemetry and the update check could reach for the network, which has no place in a test
        // run.
        imposta("POWERSHELL_TELEMETRY_OPTOUT", "1");
        imposta("POWERSHELL_UPDATECHECK", "Off");
    }

    void prepara(json::array bersagli, json::array portali = {},
                 json::array dischi = {disco_sistema}, int pausa_ms = 0,
                 std::string stato_servizio = "Running", std::string avvio = "Manual") {
        const json::object stato{{"servizio", {{"Status", stato_servizio}, {"StartType", avvio}}},
                                 {"portali", portali},
                                 {"bersagli", bersagli},
                                 {"dischi", dischi},
                                 {"pausa_ms", pausa_ms},
                                 {"eventi", json::array{}}};
        std::ofstream(cartella / "stato.json") << json::serialize(stato);
    }

    // Reads the file again at each call and returns a copy. Two calls may therefore see different
    // moments while the helper is running; take one copy when several values must agree.
    json::object stato() const {
        return json::parse(contenuto(cartella / "stato.json")).as_object();
    }

    std::vector<std::string> eventi() const {
        std::vector<std::string> e;
        // The copy needs a name: looping straight over a part of stato() would leave the loop with
        // references into a temporary that is already destroyed.
        const auto s = stato();
        for (const auto& v : s.at("eventi").as_array())
            e.emplace_back(v.as_string());
        return e;
    }

    // Compares the whole event, arguments included, so "Connect-IscsiTarget" alone would not match
    // an event that also carries a node name.
    bool c_e(const std::string& evento) const {
        const auto e = eventi();
        return std::find(e.begin(), e.end(), evento) != e.end();
    }

    // Returns the target as it stands now, or a JSON null for an unknown node. Calling at() on
    // that null throws, so a missing target fails the test instead of passing unnoticed.
    json::value bersaglio_ora(const std::string& nodo) const {
        const auto s = stato();
        for (const auto& b : s.at("bersagli").as_array())
            if (b.at("NodeAddress").as_string() == nodo)
                return b;
        return nullptr;
    }

    // The elevated PowerShell's exit code, once it has ended.
    int uscita_elevato() const {
        const fs::path file = cartella / "elevato.uscita";
        // The file is renamed into place after the elevated PowerShell has ended, so its log is
        // complete by then too. A time-out gives -1, which differs from the codes 0, 2 and 3 used
        // here. The file stays in the folder, so a test with several rounds must remove it between
        // them.
        if (!entro(60s, [&] { return fs::exists(file); }))
            return -1;
        return std::stoi(contenuto(file));
    }

    // What the elevated PowerShell printed, errors included; the tests add it to their failure
    // messages.
    std::string diario() const { return contenuto(cartella / "elevato.log"); }
};

TEST_F(AiutanteVero, AttaccaEStaccaInOrdine) {
    const std::string iqn = prefisso + "7";
    // The service starts out stopped and disabled, so the helper has to go through every step of
    // waking it. Port 13260, unlike the 3260 of the other tests, shows that the requested port
    // reaches the portal.
    prepara({bersaglio(iqn, disco(2, "Orvane Disco", 64ull << 30))}, {}, {disco_sistema}, 0,
            "Stopped", "Disabled");

    auto esito = attacca_ora(iqn, 60s, 13260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_EQ(esito->disco, 2);
    EXPECT_EQ(esito->nome, "Orvane Disco");
    EXPECT_EQ(esito->byte, 64ull << 30);
    EXPECT_TRUE(attacca::vivo(esito.valore()));
    // The order matters: a disabled service cannot be started before its start type changes, and
    // the portal must be known before its targets can be listed. The first Get-Disk comes before
    // the connection, so that the disks already there, here 0, can be told from the new one, 2.
    // Comparing the whole list also catches an extra or repeated step.
    const std::vector<std::string> attacco = {
        "Get-Service MSiSCSI",
        "Set-Service MSiSCSI Manual",
        "Start-Service MSiSCSI",
        "Start-Sleep 2000",
        "Get-IscsiTargetPortal",
        "New-IscsiTargetPortal 127.0.0.1:13260",
        "Get-IscsiTarget",
        "Get-Disk",
        "Connect-IscsiTarget " + iqn + " IsPersistent=False",
        "Start-Sleep 500",
        "Get-Disk",
    };
    EXPECT_EQ(eventi(), attacco);

    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    // The detach adds four events after those of the attach: it disconnects the target first and
    // removes the portal last.
    auto tutto = attacco;
    tutto.insert(tutto.end(),
                 {"Get-IscsiTarget", "Disconnect-IscsiTarget " + iqn, "Get-IscsiTargetPortal",
                  "Remove-IscsiTargetPortal 127.0.0.1:13260"});
    EXPECT_EQ(eventi(), tutto);
    const auto fine = stato();
    EXPECT_EQ(fine.at("portali"), json::array{});
    EXPECT_EQ(fine.at("dischi"), json::array{disco_sistema});
    EXPECT_EQ(bersaglio_ora(iqn).at("IsConnected"), false);
    // The detach does not put the service back: it stays running with a manual start, though it
    // began stopped and disabled.
    EXPECT_EQ(fine.at("servizio").at("Status"), "Running");
    EXPECT_EQ(fine.at("servizio").at("StartType"), "Manual");
}

TEST_F(AiutanteVero, LIqnValeSenzaMaiuscoleNeVirgolette) {
    const std::string iqn = prefisso + "7";
    std::string chiesto = iqn;
    // toupper is undefined for negative values, which a plain char may hold, hence the unsigned
    // char parameter.
    std::transform(chiesto.begin(), chiesto.end(), chiesto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The first ten characters are "IQN.2026-0", so a curly quote lands in the middle of the date,
    // another near the end, and straight quotes enclose the whole. PowerShell takes U+2019 and
    // U+201B for single quotes too, so they could end a quoted string early.
    chiesto = "'" + chiesto.substr(0, 10) + "\u2019" + chiesto.substr(10) + "\u201b'";
    // The first candidate is a different node without a disk, so falling back to the first one
    // would not give disk 4. The event checked below carries the name in lower case, as listed
    // here.
    prepara({bersaglio(prefisso + "3"), bersaglio(iqn, disco(4, "Orvane Disco", 1ull << 30))});

    auto esito = attacca_ora(chiesto, 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_EQ(esito->disco, 4);
    EXPECT_TRUE(c_e("Connect-IscsiTarget " + iqn + " IsPersistent=False"));
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
}

TEST_F(AiutanteVero, SenzaIlBersaglioChiestoFallisceEToglieIlPortale) {
    const std::string fine_testo = ". Premi di nuovo Condividi nella console e riprova.";
    struct Caso {
        json::array bersagli;
        std::string iqn;
        std::string testo;
    };
    // In the first case the message names the other candidates in listing order and leaves out
    // estraneo. In the second no candidate remains, so the part in brackets is missing altogether.
    const Caso casi[] = {
        {{bersaglio(prefisso + "3"), bersaglio(estraneo), bersaglio(prefisso + "4")},
         prefisso + "9",
         "Windows non vede il disco condiviso (Windows ne vede altri: " + prefisso + "3, " +
             prefisso + "4)" + fine_testo},
        // a name outside the prefix is never a candidate, even when listed
        {{bersaglio(estraneo)}, estraneo, "Windows non vede il disco condiviso" + fine_testo},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.iqn);
        // The exit code of the previous round would otherwise satisfy uscita_elevato at once,
        // before this round's helper has ended.
        fs::remove(cartella / "elevato.uscita");
        prepara(c.bersagli);
        auto esito = attacca_ora(c.iqn, 60s, 3260, 120s);
        ASSERT_FALSE(esito);
        EXPECT_EQ(esito.errore(), c.testo) << diario();
        // A missing target is reported through the answer, not the exit code: the script still
        // ends with 0 after removing the portal.
        EXPECT_EQ(uscita_elevato(), 0) << diario();
        for (const auto& e : eventi())
            EXPECT_EQ(e.find("Connect-IscsiTarget"), std::string::npos) << e;
        EXPECT_TRUE(c_e("Remove-IscsiTargetPortal 127.0.0.1:3260"));
        EXPECT_EQ(stato().at("portali"), json::array{});
    }
}

TEST_F(AiutanteVero, IqnVuotoPrendeIlPrimoCandidato) {
    // The foreign node comes first and must be passed over; of the two candidates, "3" wins over
    // "4" by its place in the list. The different disk numbers show which one was connected.
    prepara({bersaglio(estraneo), bersaglio(prefisso + "3", disco(5, "Primo", 1 << 20)),
             bersaglio(prefisso + "4", disco(6, "Secondo", 1 << 20))});
    auto esito = attacca_ora("", 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_EQ(esito->disco, 5);
    EXPECT_EQ(esito->nome, "Primo");
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    // The request named no node, so the helper must remember the one it chose in order to
    // disconnect it.
    EXPECT_TRUE(c_e("Disconnect-IscsiTarget " + prefisso + "3"));
}

TEST_F(AiutanteVero, UnPortaleRimastoVieneAggiornatoEPoiTolto) {
    const std::string iqn = prefisso + "7";
    // Both portals use port 3260 and differ by address alone. The local one must be refreshed
    // instead of added twice and is removed at the detach, though it was there before; the other
    // must survive untouched.
    prepara({bersaglio(iqn, disco(2, "Orvane Disco", 1 << 30))},
            {portale("10.0.0.5", 3260), portale("127.0.0.1", 3260)});
    auto esito = attacca_ora(iqn, 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_TRUE(c_e("Update-IscsiTargetPortal 127.0.0.1:3260"));
    EXPECT_FALSE(c_e("New-IscsiTargetPortal 127.0.0.1:3260"));
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_EQ(stato().at("portali"), json::array{portale("10.0.0.5", 3260)});
}

TEST_F(AiutanteVero, NessunDiscoNuovoEntroLAttesa) {
    const std::string iqn = prefisso + "7";
    prepara({bersaglio(iqn)});
    auto esito = attacca_ora(iqn, 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    // A connected target without a visible disk still counts as a success, with -1 for the disk
    // and the advice in place of its name. The console thus keeps a record with which it can
    // detach later.
    EXPECT_EQ(esito->disco, -1);
    EXPECT_EQ(esito->nome,
              "collegato, ma Windows non mostra ancora il disco: guarda in Gestione disco");
    const auto e = eventi();
    // Twenty pauses of 500 ms make a wait of 10 seconds before the helper gives up looking.
    EXPECT_EQ(std::count(e.begin(), e.end(), "Start-Sleep 500"), 20);
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_TRUE(c_e("Disconnect-IscsiTarget " + iqn));
    EXPECT_EQ(bersaglio_ora(iqn).at("IsConnected"), false);
}

TEST_F(AiutanteVero, LaConsoleSparisceDuranteLAttacco) {
    const std::string iqn = prefisso + "7";
    // No disk ever shows up and every try of the wait takes a while: the
    // console is gone long before the helper answers.
    prepara({bersaglio(iqn)}, {}, {disco_sistema}, 250);
    boost::asio::cancellation_signal via;
    auto futuro = boost::asio::co_spawn(
        rt.esecutore(), attacca_in_compito(3260, iqn, 60s),
        boost::asio::bind_cancellation_slot(via.slot(), boost::asio::use_future));
    // Waiting for this event places the cancellation after the connection and before the answer,
    // when there is already something to undo.
    ASSERT_TRUE(entro(60s, [&] {
        return c_e("Connect-IscsiTarget " + iqn + " IsPersistent=False");
    })) << diario();
    // A cancellation signal is not thread-safe, so it is emitted from the executor that runs the
    // coroutine and not from the test's thread.
    boost::asio::post(rt.esecutore(), [&] { via.emit(boost::asio::cancellation_type::terminal); });
    ASSERT_EQ(futuro.wait_for(30s), std::future_status::ready);
    const auto esito = *futuro.get();
    ASSERT_FALSE(esito);
    // Only the start is compared, since the rest is the system's own text for the failed read.
    EXPECT_EQ(esito.errore().rfind("l'aiutante non ha detto com'e' andata: ", 0), 0u)
        << esito.errore();

    // No detach order was sent: the closed connection alone makes the helper disconnect the
    // target, remove the portal and end with 0.
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_TRUE(c_e("Disconnect-IscsiTarget " + iqn));
    EXPECT_EQ(bersaglio_ora(iqn).at("IsConnected"), false);
    EXPECT_EQ(stato().at("portali"), json::array{});
}

TEST_F(AiutanteVero, LaConsoleSparisceDopoLAttaccoEStaccaSoloIlSuo) {
    const std::string mio = prefisso + "7", altrui = prefisso + "8";
    const auto disco_altrui = disco(9, "Disco di un altro", 1 << 30);
    // The other target is already connected, so its disk 9 is in the disk list from the start. The
    // helper must report disk 2 as the new one and leave target "8" alone when it cleans up.
    prepara(
        {bersaglio(altrui, disco_altrui, true), bersaglio(mio, disco(2, "Orvane Disco", 1 << 30))},
        {}, {disco_sistema, disco_altrui});
    auto esito = attacca_ora(mio, 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_EQ(esito->disco, 2);

    esito.valore() = attacca::DiscoAttaccato{}; // the connection closes, as at the console's end
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_TRUE(c_e("Disconnect-IscsiTarget " + mio));
    EXPECT_FALSE(c_e("Disconnect-IscsiTarget " + altrui));
    EXPECT_EQ(bersaglio_ora(altrui).at("IsConnected"), true);
    // The extra brackets keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(stato().at("dischi"), (json::array{disco_sistema, disco_altrui}));
    EXPECT_EQ(stato().at("portali"), json::array{});
}

TEST_F(AiutanteVero, UnoScriptManomessoNonParte) {
    prepara({bersaglio(prefisso + "7", disco(2, "Orvane Disco", 1 << 30))});
    imposta("ORVANE_FINTO_MANOMETTI", script().string());
    // No helper will connect, so the attach runs through its whole wait; 10 seconds keep the test
    // short.
    auto esito = attacca_ora(prefisso + "7", 10s, 3260, 120s);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.errore().rfind("nessuna risposta dopo la richiesta dei poteri", 0), 0u)
        << esito.errore();
    EXPECT_NE(contenuto(script()), attacca::script_aiutante); // it was changed indeed
    EXPECT_EQ(uscita_elevato(), 3) << diario();
    EXPECT_FALSE(fs::exists(cartella / "manomesso"));
    EXPECT_EQ(eventi(), std::vector<std::string>{});
}

TEST_F(AiutanteVero, UnModuloPiantatoDallUtenteNonGiraMai) {
    // Any program of the user can drop a module in the user's own module
    // folder, which PowerShell searches first. Neither the request that asks
    // for consent nor the elevated helper may ever load it.
    const fs::path modulo = cartella / "dati" / "powershell" / "Modules" / "Trappola";
    fs::create_directories(modulo);
    // Loading the module leaves a line in "preso", and so does calling one of its functions, so
    // the absence of that file proves that neither happened. The notes are written through .NET
    // directly and need no cmdlet that could itself trigger a module load.
    std::ofstream(modulo / "Trappola.psm1")
        << "$preso = Join-Path $env:ORVANE_FINTO_CARTELLA 'preso'\n"
           "[System.IO.File]::AppendAllText($preso, \"caricato`n\")\n"
           "function Start-Process { [System.IO.File]::AppendAllText($preso, \"Start-Process`n\") "
           "}\n"
           "function Select-Object { [System.IO.File]::AppendAllText($preso, \"Select-Object`n\") "
           "}\n"
           "function ConvertTo-Json { [System.IO.File]::AppendAllText($preso, "
           "\"ConvertTo-Json`n\") }\n"
           "Export-ModuleMember -Function Start-Process, Select-Object, ConvertTo-Json\n";
    const std::string iqn = prefisso + "7";
    prepara({bersaglio(iqn, disco(2, "Orvane Disco", 1 << 30))});
    auto esito = attacca_ora(iqn, 20s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario() << contenuto(cartella / "preso");
    EXPECT_EQ(esito->disco, 2);
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_TRUE(c_e("Remove-IscsiTargetPortal 127.0.0.1:3260"));
    EXPECT_FALSE(fs::exists(cartella / "preso")) << contenuto(cartella / "preso");
}

TEST_F(AiutanteVero, CartellaTemporaneaConBianchiEApostrofi) {
    // The path holds blanks, a straight and a curly apostrophe, a backtick, a semicolon and a
    // subexpression. If PowerShell expanded the last one, a Get-Disk event would come first in the
    // list, which the final check would notice.
    const fs::path strana = cartella / "Mario Rossi" / "D'Amico \u2019`; $(Get-Disk)";
    fs::create_directories(strana);
    imposta("TMPDIR", strana.string());
    const std::string iqn = prefisso + "7";
    prepara({bersaglio(iqn, disco(2, "Orvane Disco", 1 << 30))});
    auto esito = attacca_ora(iqn, 60s, 3260, 120s);
    ASSERT_TRUE(esito) << esito.errore() << diario();
    EXPECT_EQ(contenuto(strana / "orvane-attacca-disco.ps1"), attacca::script_aiutante);
    stacca_ora(std::move(esito.valore()), 30s);
    EXPECT_EQ(uscita_elevato(), 0) << diario();
    EXPECT_EQ(eventi().front(), "Get-Service MSiSCSI"); // nothing ran before the script
}

} // namespace
} // namespace orvane::prova

#endif
