#include "platform/net/Gzip.h"
#include "support/Gunzip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vyr {
namespace {

TEST(AcceptsGzip, ReadsTheCodingsAndTheirWeights) {
    const struct {
        const char* Header;
        bool Accepts;
    } cases[] = {
        {"gzip, deflate, br", true},           // what browsers send
        {"GZip", true},                        // codings in any case
        {"x-gzip", true},                      // its old name
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"gzip ; q=0.001", true},
        {"*", true},
        {"", false},                           // no header: identity only
        {"identity", false},
        {"deflate, br", false},
        {"gzip;q=0", false},                   // refused by name
        {"gzip;q=0.000", false},
        {"*;q=0.5, gzip;q=0", false},          // the name beats the star
        {"*;q=0", false},
        {"gzip;q=2", false},                   // not a q-value: not understood
        {"gzip;q=abc", false},
        {"gzip;q=0.5x", false},
        {"gzipped", false},
        {"gzip;level=9", true},                // other parameters leave it
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Accepts, AcceptsGzip(c.Header)) << '"' << c.Header << '"';
}

TEST(Gzip, ReadsBackToTheSameBytes) {
    std::mt19937 rng(20261216);
    std::string noise(70000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    std::string svg;
    for (int i = 0; i < 2000; ++i)
        svg += "<path d=\"M" + std::to_string(i) + " 10h5v3\"/>\n";
    for (const std::string& bytes : {std::string(), std::string("a"), noise, svg}) {
        const std::string gzipped = Gzip(bytes);
        EXPECT_EQ(bytes, test::Gunzip(gzipped)) << bytes.size() << " bytes";
        EXPECT_EQ('\x1f', gzipped[0]); // the gzip magic
        EXPECT_EQ('\x8b', gzipped[1]);
    }
    EXPECT_LT(Gzip(svg).size() * 4, svg.size()) << "text shrinks";
}

} // namespace
} // namespace vyr
