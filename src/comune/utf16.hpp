#pragma once
// The program's texts are UTF-8; Windows speaks UTF-16. Every crossing goes
// through these two, never through the ANSI code page, which would turn a
// name outside it into question marks.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace orvane {

std::wstring in_utf16(std::string_view utf8);
std::string in_utf8(std::wstring_view utf16);

} // namespace orvane

#endif
