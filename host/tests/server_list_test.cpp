/*
 * Runs one table of replies through both server list parsers and expects the same verdict from
 * each. A reply holds a decimal type, a ';' and an address; blanks around them and a further field
 * are dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/Main.h"
#include "host/ServerList.h"

namespace {

TEST(ServerList, ATypeAndAnAddressAreTakenAndEverythingElseRefused) {
  // The limit is inclusive: this length is taken, one more 'h' is refused.
  const std::string longest(kMaxServerAddressBytes, 'h');
  const struct {
    std::string reply;
    bool taken;
    int32_t type;
    std::string address;
    const char* why;
  } cases[] = {
      {"2;127.0.0.1:9999", true, 2, "127.0.0.1:9999", ""},
      {"2;10.0.0.7:9001;a third field", true, 2, "10.0.0.7:9001", ""},
      {" 3 ; host.example:1 \r\n", true, 3, "host.example:1", ""},
      {"-1;h", true, -1, "h", ""},
      {"1;" + longest, true, 1, longest, ""},
      {"<Error>NoSuchKey</Error>;x", false, 0, "", "says \"error\""},
      {"2;eRRor.example", false, 0, "", "says \"error\""},
      {"2;", false, 0, "", "address is empty"},
      {"2; \t\r\n", false, 0, "", "address is empty"},
      {"2;;x", false, 0, "", "address is empty"},
      {"1;" + longest + "h", false, 0, "", "more than 259"},
      {"2;" + std::string(20 << 20, 'a'), false, 0, "", "more than 259"},
      {"", false, 0, "", "no ';'"},
      {"2", false, 0, "", "no ';'"},
      {"x;h", false, 0, "", "not a 32-bit decimal integer"},
      {";h", false, 0, "", "not a 32-bit decimal integer"},
      {"2147483648;h", false, 0, "", "not a 32-bit decimal integer"},
      {"0x2;h", false, 0, "", "not a 32-bit decimal integer"},
  };
  for (const auto& c : cases) {
    // Cut short because one row's reply is 20 MiB long.
    SCOPED_TRACE(c.reply.substr(0, 40));
    // Start values that no row expects, so a write on refusal shows.
    int32_t type = 77;
    std::string address = "before";
    EXPECT_EQ(Main::ParseServerList(c.reply, type, address), c.taken);
    EXPECT_EQ(type, c.taken ? c.type : 77);
    EXPECT_EQ(address, c.taken ? c.address : "before") << "nothing set when refused";
    std::string why;
    EXPECT_EQ(ParseServerList(c.reply, type, address, &why), c.taken);
    // Taken rows have an empty fragment, which find() matches at 0, so only refusals are really
    // tested here.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // The reason must stay short even for the 20 MiB reply.
    EXPECT_LT(why.size(), 100u);
  }
}

}  // namespace
