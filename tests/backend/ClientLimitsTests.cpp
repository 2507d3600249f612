// Who counts as one client for the connection caps and the upload quota, and the quota's
// arithmetic on a clock the test sets.

#include "backend/ClientAddress.h"
#include "backend/UploadQuota.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using vexo::backend::ClientAddress;
using vexo::backend::UploadQuota;

namespace {

ClientAddress address(const char* text)
{
    if (std::string_view(text).find(':') == std::string_view::npos) {
        sockaddr_in v4 {};
        v4.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &v4.sin_addr);
        return ClientAddress::from(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6 {};
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &v6.sin6_addr);
    return ClientAddress::from(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

}

TEST(ClientAddress, countsIPv4AddressesApartAndIPv6ByTheirSlash64)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        { "127.0.0.2", "127.0.0.2", true },
        { "127.0.0.2", "127.0.0.3", false },
        { "127.0.0.2", "::ffff:127.0.0.2", true }, // an IPv4 client seen on an IPv6 socket
        { "::ffff:127.0.0.2", "::ffff:127.0.0.3", false }, // not one /64 for every IPv4 client
        { "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true },
        { "2001:db8:1:2::1", "2001:db8:1:3::1", false },
        { "::1", "::2", true },
        { "0.0.0.1", "::1", false }, // the families never mix
    };
    for (const auto& c : cases)
        EXPECT_EQ(address(c.a).key() == address(c.b).key(), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(address("::ffff:127.0.0.2").text(), "127.0.0.2");
    EXPECT_EQ(address("2001:db8:1:2::1").text(), "2001:db8:1:2::1") << "the log names the whole address";
}

TEST(UploadQuota, refillsOverThePeriodAndSaysHowLongToWait)
{
    // 1000 bytes per 100 s: 10 bytes a second.
    UploadQuota quota(1000, 100);
    const auto start = UploadQuota::Clock::now();
    const auto at = [&](double seconds) { return start + std::chrono::duration_cast<UploadQuota::Clock::duration>(std::chrono::duration<double>(seconds)); };
    const auto client = address("127.0.0.2");

    EXPECT_TRUE(quota.take(client, 600, at(0)).allowed);
    const auto refused = quota.take(client, 600, at(0));
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.retryAfterSeconds, 20u) << "200 bytes short at 10 bytes a second";
    EXPECT_TRUE(quota.take(address("127.0.0.3"), 1000, at(0)).allowed) << "another client has a bucket of its own";
    EXPECT_TRUE(quota.take(client, 600, at(20)).allowed) << "a refusal takes nothing";

    // A body larger than the whole bucket takes all of it, once the bucket is full.
    EXPECT_FALSE(quota.take(client, 5000, at(50)).allowed);
    EXPECT_TRUE(quota.take(client, 5000, at(120)).allowed);
    EXPECT_FALSE(quota.take(client, 1, at(120)).allowed);
}
