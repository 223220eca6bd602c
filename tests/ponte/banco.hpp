#pragma once
// What the bridge's tests against the Python relay share: the credential
// they start with, and waits on the bridge's and the relay's records.

#include "ponte/ponte.hpp"

#include <boost/json.hpp>

#include <gmock/gmock.h>

#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace orvane::ponte {

inline constexpr const char* credenziale = "segreto";

// The bridge's last failure once it matches `atteso`, or whatever it is when
// time runs out.
inline std::optional<std::string>
aspetta_errore(const Ponte& p, const ::testing::Matcher<std::string>& atteso,
               std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto e = p.ultimo_errore->copia();
        if ((e && atteso.Matches(*e)) || std::chrono::steady_clock::now() > fine)
            return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The relay's record of its latest connection.
inline const boost::json::object& ultima(const boost::json::array& connessioni) {
    return connessioni.back().as_object();
}

inline bool ultima_finita(const boost::json::array& c) {
    return !c.empty() && ultima(c).at("finito").as_bool();
}

#ifdef __linux__
// Linux refuses accept() for good on a listening socket whose receiving
// direction was shut down: a failure that no waiting mends.
inline int descrittore_in_ascolto(std::uint16_t porta) {
    for (const auto& voce : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(voce.path().filename().string());
        sockaddr_in a{};
        socklen_t n = sizeof a;
        int ascolta = 0;
        socklen_t m = sizeof ascolta;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == porta &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &ascolta, &m) == 0 && ascolta)
            return fd;
    }
    return -1;
}
#endif

} // namespace orvane::ponte
