#pragma once
// The relays' check of the bridge's request: the same path and the same
// query keys the console sends, whichever relay the test or benchmark runs.

#include <boost/url/parse.hpp>

#include <string>
#include <string_view>

namespace orvane::strumenti {

inline bool credenziale_giusta(std::string_view bersaglio, const std::string& attesa) {
    auto url = boost::urls::parse_origin_form(bersaglio);
    if (!url || !url->path().ends_with("/ws/bridge"))
        return false;
    for (auto p : url->params())
        if ((p.key == "key" || p.key == "token") && p.value == attesa)
            return true;
    return false;
}

} // namespace orvane::strumenti
