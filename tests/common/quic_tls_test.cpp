// The client's TLS settings as GnuTLS reads them.
#include "common/src/net/tls_config.h"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

namespace net = tarvi_common::net;

namespace {

TEST(QuicTls, ClientOffersTls13SuitesAndGroupsInOurOrder) {
  auto config = net::make_client_config();
  ASSERT_TRUE(config) << config.error().text();
  gnutls_priority_t priority = config->tls->priority();

  std::vector<unsigned> suites;
  // The list has no length to ask for, so the index runs until GnuTLS reports the end. Another
  // negative result concerns that one index only and is skipped, or the suites after it would be
  // missed.
  for (unsigned i = 0;; ++i) {
    unsigned id = 0;
    int rv = gnutls_priority_get_cipher_suite_index(priority, i, &id);
    if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
      break;
    if (rv < 0)
      continue;
    unsigned char code[2];
    gnutls_protocol_t version{};
    gnutls_cipher_suite_info(id, code, nullptr, nullptr, nullptr, &version);
    // The two code bytes are joined high byte first: 0x13 and 0x02 give 0x1302.
    suites.push_back(code[0] << 8 | code[1]);
  }
  // TLS_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256, TLS_CHACHA20_POLY1305_SHA256; nothing of
  // TLS 1.2.
  EXPECT_EQ(suites, (std::vector<unsigned>{0x1302, 0x1301, 0x1303}));

  const unsigned* groups = nullptr;
  const int group_count = gnutls_priority_group_list(priority, &groups);
  // The range below is built from this count, so an error code or an empty list must stop the test
  // here.
  ASSERT_GT(group_count, 0);
  EXPECT_EQ(
      std::vector<unsigned>(groups, groups + group_count),
      (std::vector<unsigned>{GNUTLS_GROUP_X25519, GNUTLS_GROUP_SECP256R1, GNUTLS_GROUP_SECP384R1}));

  const unsigned* versions = nullptr;
  const int version_count = gnutls_priority_protocol_list(priority, &versions);
  // Comparing the whole list, and not just its first entry, also rules out any older version
  // offered behind TLS 1.3.
  EXPECT_EQ(std::vector<unsigned>(versions, versions + version_count),
            std::vector<unsigned>{GNUTLS_TLS1_3});
}

} // namespace
