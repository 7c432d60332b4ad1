#pragma once
// Reads a gzip member back, as a browser does with a gzip-coded answer.
#include <string>
#include <string_view>

namespace vyr::test {

// The bytes inside one whole gzip member; throws std::runtime_error when the
// data is not one (damaged, cut short, or followed by other bytes).
std::string Gunzip(std::string_view Gzipped);

} // namespace vyr::test
