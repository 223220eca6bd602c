#include "main/shell/webview2/trascinamento.hpp"

#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {

namespace {

// The paths that the dragged data carries as files; none when it carries no
// files at all (text, images, links: not the page's news).
std::optional<std::vector<std::string>> percorsi(IDataObject* dati) {
    FORMATETC formato{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM supporto{};
    if (!dati || FAILED(dati->GetData(&formato, &supporto)))
        return std::nullopt;
    std::optional<std::vector<std::string>> elenco;
    if (supporto.tymed == TYMED_HGLOBAL && supporto.hGlobal) {
        auto* file = static_cast<HDROP>(supporto.hGlobal);
        elenco.emplace();
        const UINT quanti = DragQueryFileW(file, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < quanti; ++i) {
            std::wstring percorso(DragQueryFileW(file, i, nullptr, 0), L'\0');
            // The string's own terminator takes the one Windows writes.
            DragQueryFileW(file, i, percorso.data(), static_cast<UINT>(percorso.size() + 1));
            elenco->push_back(com::in_utf8(percorso));
        }
    }
    ReleaseStgMedium(&supporto);
    return elenco;
}

class Bersaglio final : public com::Oggetto<IDropTarget> {
public:
    Bersaglio(HWND finestra, ConsegnaTrascinamento consegna)
        : Oggetto(IID_IDropTarget), finestra_(finestra), consegna_(std::move(consegna)) {}

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* dati, DWORD, POINTL dove,
                                        DWORD* effetto) override {
        if (!effetto)
            return E_INVALIDARG;
        stato_ = Trascinamento();
        auto file = percorsi(dati);
        if (file && (*effetto & DROPEFFECT_COPY))
            consegna_(trascinamento_entra(stato_, std::move(*file), punto(dove)));
        return effetto_per(effetto);
    }

    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL dove, DWORD* effetto) override {
        if (!effetto)
            return E_INVALIDARG;
        if (auto e = trascinamento_sopra(stato_, punto(dove)))
            consegna_(std::move(*e));
        return effetto_per(effetto);
    }

    HRESULT STDMETHODCALLTYPE DragLeave() override {
        if (auto e = trascinamento_esce(stato_))
            consegna_(std::move(*e));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Drop(IDataObject* dati, DWORD, POINTL dove, DWORD* effetto) override {
        if (!effetto)
            return E_INVALIDARG;
        auto file = percorsi(dati);
        if (!stato_.dentro || !file) {
            DragLeave();
            *effetto = DROPEFFECT_NONE;
            return S_OK;
        }
        consegna_(trascinamento_rilascia(stato_, std::move(*file), punto(dove)));
        *effetto = DROPEFFECT_COPY;
        return S_OK;
    }

private:
    // Files are taken as copies, never moved away from where they are.
    HRESULT effetto_per(DWORD* effetto) const {
        *effetto =
            stato_.dentro && (*effetto & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

    // Client pixels are physical ones, as everywhere in this process (it is
    // aware of each monitor's DPI).
    PuntoTrascinamento punto(POINTL schermo) const {
        POINT p{schermo.x, schermo.y};
        ScreenToClient(finestra_, &p);
        return {p.x, p.y};
    }

    HWND finestra_;
    ConsegnaTrascinamento consegna_;
    Trascinamento stato_;
};

} // namespace

com::Ptr<IDropTarget> bersaglio_trascinamento(HWND finestra, ConsegnaTrascinamento consegna) {
    return com::Ptr<IDropTarget>::adotta(new Bersaglio(finestra, std::move(consegna)));
}

} // namespace orvane::shell
