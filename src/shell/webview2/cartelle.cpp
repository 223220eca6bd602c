/*
 * Turns the folder names a caller may ask for into Windows paths, and builds the web view's
 * profile path. Three small lookups, for known folders, the temporary folder and the program's own
 * folder, share one convention: an empty string means failure. cartella_base picks a lookup by
 * name, turns an empty result into an error and answers with JSON text; cartella_profilo checks
 * the path's shape and answers with the plain wide path.
 */
#include "shell/webview2/cartelle.hpp"

#include "shell/core/facolta.hpp"
#include "shell/webview2/com.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <utility>

namespace orvane::shell {

namespace {

std::wstring conosciuta(const KNOWNFOLDERID& id) {
    // The buffer is Windows' to allocate and ours to free, on failure too: TestoCom frees it on
    // both returns.
    com::TestoCom percorso;
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, percorso.uscita())))
        return {};
    return std::wstring(percorso.vista());
}

std::wstring temporanea() {
    wchar_t percorso[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, percorso);
    std::wstring testo(percorso, n);
    // GetTempPathW ends its path with a backslash, the other folders have none: "C:\Temp\" becomes
    // "C:\Temp". A bare root of three characters, "C:\", keeps it, since "C:" alone means the
    // drive's current directory.
    if (testo.size() > 3 && testo.back() == L'\\')
        testo.pop_back();
    return testo;
}

std::wstring eseguibile() {
    std::wstring percorso(32768, L'\0');
    // On failure the length is 0, and the empty string passes through substr unharmed.
    percorso.resize(GetModuleFileNameW(nullptr, percorso.data(), 32768));
    return percorso.substr(0, percorso.find_last_of(L'\\'));
}

} // namespace

std::wstring dati_locali() {
    return conosciuta(FOLDERID_LocalAppData);
}

Esito<std::wstring> cartella_profilo(std::string_view identificativo) {
    const std::filesystem::path base(dati_locali());
    // "C:\Users\x" has all three parts; an empty path, "C:x" and "C:\" each lack at least one.
    if (!base.has_root_name() || !base.has_root_directory() || !base.has_relative_path())
        return fallimento(fmt::format("la cartella dei dati locali dell'utente non si trova ({})",
                                      in_utf8(base.native())));
    return base.native() + L"\\" + in_utf16(identificativo);
}

Esito<std::string> cartella_base(std::string_view cartella, std::string_view identificativo) {
    static const std::pair<std::string_view, const KNOWNFOLDERID*> note[] = {
        {"home", &FOLDERID_Profile},
        {"dati", &FOLDERID_RoamingAppData},
        {"config", &FOLDERID_RoamingAppData},
        {"cache", &FOLDERID_LocalAppData},
        {"documenti", &FOLDERID_Documents},
        {"scaricati", &FOLDERID_Downloads},
        {"immagini", &FOLDERID_Pictures},
        {"musica", &FOLDERID_Music},
        {"video", &FOLDERID_Videos},
        {"desktop", &FOLDERID_Desktop},
        {"pubblica", &FOLDERID_Public},
        {"modelli", &FOLDERID_Templates},
        {"dati_app", &FOLDERID_RoamingAppData},
        {"config_app", &FOLDERID_RoamingAppData},
        {"cache_app", &FOLDERID_LocalAppData},
    };
    std::wstring trovata;
    // Tells a name that is not known from a known one whose folder could not be found: each has
    // its own error.
    bool nota = false;
    if (cartella == "temp") {
        trovata = temporanea();
        nota = true;
    } else if (cartella == "eseguibile") {
        trovata = eseguibile();
        nota = true;
    }
    for (const auto& [nome, id] : note)
        if (nome == cartella) {
            trovata = conosciuta(*id);
            nota = true;
        }
    if (!nota)
        return fallimento(fmt::format("cartella sconosciuta: {}", cartella));
    if (trovata.empty())
        return fallimento(fmt::format("la cartella {} non esiste su questo sistema", cartella));
    // Only names that were found get here, so the suffix matches just the three "_app" entries.
    if (cartella.ends_with("_app"))
        trovata += L"\\" + in_utf16(identificativo);
    return in_json(boost::json::value(in_utf8(trovata)));
}

} // namespace orvane::shell
