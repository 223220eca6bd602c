#include "impostazioni.hpp"
#include "main/accesso.hpp"
#include "main/configurazione.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace orvane {
namespace {

const std::string host = impostazioni::host_servizio;

std::string maiuscolo(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

TEST(Accesso, OnlyTheConsolePagesOfTheMainWindow) {
    struct Caso {
        std::string finestra;
        std::string indirizzo;
        bool ammesso;
    };
    const Caso casi[] = {
        {"main", "https://" + host + "/console/", true},
        {"main", "https://" + host + "/altro/percorso?x=1#y", true},
        {"main", "https://" + host, true},
        {"main", "https://" + host + ":443/console/", true},
        {"main", "https://" + maiuscolo(host) + "/console/", true},
        {"main", "HTTPS://" + host + "/console/", true},
        {"main", "http://" + host + "/console/", false},
        {"main", "https://altro.example/console/", false},
        {"main", "https://sotto." + host + "/console/", false},
        {"main", "https://" + host + ".evil.example/console/", false},
        {"main", "https://" + host + "@evil.example/", false},
        {"main", "https://evil.example/" + host, false},
        {"main", "https://" + host + ":8443/console/", false},
        {"main", "orvane://localhost/index.html", false},
        {"main", "about:blank", false},
        {"main", "", false},
        {"main", "https://" + host + "./console/", false},
        {"secondaria", "https://" + host + "/console/", false},
        {"Main", "https://" + host + "/console/", false},
    };
    for (const auto& c : casi) {
        for (std::string_view nome : {"ponte_avvia", "disco_attacca", "finestre.titolo"}) {
            const auto r = rifiuto_accesso(c.finestra, c.indirizzo, nome);
            EXPECT_EQ(!r.has_value(), c.ammesso) << c.finestra << " " << c.indirizzo << " " << nome;
            if (r)
                EXPECT_EQ(*r, "Command " + std::string(nome) + " not allowed by ACL");
        }
    }
}

TEST(Accesso, NamesOutsideTheRuleGoOnToTheDispatcher) {
    for (std::string_view nome : {"comando_ignoto", "Ponte_avvia", "PONTE_STATO", "", "app"})
        EXPECT_FALSE(rifiuto_accesso("altra", "http://evil.example/", nome).has_value()) << nome;
    for (std::string_view nome : {"ponte_avvia", "ponte_stato", "ponte_ferma", "disco_attacca",
                                  "app.nome", "vassoio.nuovo", "finestre.alterna_massimizza"})
        EXPECT_TRUE(sotto_regola(nome)) << nome;
}

TEST(Accesso, NoFacilityChangesTheWindowBeyondTheMaximizeToggle) {
    const auto& facolta = configurazione().accesso.facolta;
    for (std::string_view vietata :
         {"finestre.chiudi", "finestre.imposta_titolo", "finestre.imposta_dimensione",
          "finestre.nascondi", "finestre.nuova", "finestre.sposta", "viste.nuova"})
        EXPECT_EQ(std::ranges::find(facolta, vietata), facolta.end()) << vietata;
    EXPECT_NE(std::ranges::find(facolta, "finestre.alterna_massimizza"), facolta.end());
    EXPECT_NE(std::ranges::find(facolta, "viste.strumenti_sviluppo"), facolta.end());
}

TEST(Configurazione, IdentityAndMainWindow) {
    const auto& c = configurazione();
    EXPECT_EQ(c.nome_prodotto, "Orvane Console");
    EXPECT_EQ(c.versione, "1.2.0");
    EXPECT_EQ(c.identificativo, std::string(impostazioni::dominio_rovesciato) + ".orvane.console");
    EXPECT_EQ(c.finestra.titolo, "Orvane \xe2\x80\x94 Console");
    EXPECT_EQ(c.finestra.indirizzo, "https://" + host + "/console/");
    EXPECT_EQ(c.finestra.larghezza, 1500.0);
    EXPECT_EQ(c.finestra.altezza, 950.0);
    EXPECT_EQ(c.finestra.larghezza_minima, 900.0);
    EXPECT_EQ(c.finestra.altezza_minima, 600.0);
    EXPECT_EQ(c.finestra.sfondo.rosso, 11);
    EXPECT_EQ(c.finestra.sfondo.verde, 15);
    EXPECT_EQ(c.finestra.sfondo.blu, 19);
    EXPECT_EQ(c.finestra.sfondo.alfa, 255);
    EXPECT_EQ(c.argomenti_browser,
              "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required");
}

} // namespace
} // namespace orvane
