// Boost.JSON and Boost.URL for builds without Boost's compiled libraries
// (Windows): their sources, compiled once here.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
