#pragma once
// A loopback TCP port for a server under test.
#include <cstdint>

namespace vyr::test {

// A port on 127.0.0.1 that was free a moment ago (the system's choice for a
// bind to port 0). Nothing holds it afterwards, so connections to it fail
// until a server binds it. Throws std::runtime_error when no socket can be
// bound.
std::uint16_t FreePort();

} // namespace vyr::test
