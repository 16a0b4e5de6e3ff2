#include "tests/support/server_process.h"

#include <gtest/gtest.h>

namespace {

TEST(E2eServerProcess, StartsAndStops) {
  tzds::test::ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
}

TEST(E2eServerProcess, MissingFolderReportsError) {
  tzds::test::ServerProcess server("/nonexistent/tzds-folder");
  EXPECT_FALSE(server.ok());
  EXPECT_FALSE(server.error().empty());
}

}  // namespace
