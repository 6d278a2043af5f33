// Md5Hex against RFC 1321's test suite and against md5sum on random and GBK
// texts, and the login sign on a worked example.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "account/login_sign.h"
#include "account/md5.h"
#include "common/gbk.h"

namespace pelutiko {
namespace {

// An independent reference for Md5Hex: the bytes go through a temporary file to the md5sum
// program. The process id in the name keeps test processes running side by side from sharing that
// file.
std::string Md5Sum(const std::string& bytes) {
  const auto path =
      std::filesystem::temp_directory_path() / ("md5_test_" + std::to_string(::getpid()) + ".bin");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before md5sum opens it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  FILE* pipe = ::popen(("md5sum '" + path.string() + "'").c_str(), "r");
  char line[128] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr;
  if (pipe) ::pclose(pipe);
  std::filesystem::remove(path);
  // The output line starts with the 32 digits, and the file name after them is cut off. The text
  // for a failure can't equal a digest, so a missing md5sum fails the comparison.
  return read ? std::string(line, 32) : std::string("md5sum failed");
}

TEST(Md5HexTest, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5HexTest, AgreesWithMd5sumOnRandomBytesAroundBlockBoundaries) {
  // The fixed seed gives the same bytes on each run, so a failing size can be repeated.
  std::mt19937 random(20261215);
  // MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length. With 55 bytes
  // that fills one block exactly (55 + 1 + 8 = 64), while 56 needs a second. The same step comes
  // one block later, between 119 and 120.
  for (size_t size : {1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = char(random() & 0xff);
    EXPECT_EQ(Md5Hex(bytes), Md5Sum(bytes)) << size << " bytes";
  }
}

TEST(Md5HexTest, ChineseTextIsDigestedAsGbkBytes) {
  for (const std::string text : {"我爱学英语", "你好", "方正少儿简体", "密码123"}) {
    const auto gbk = Utf8ToGbk(text);
    ASSERT_TRUE(gbk.has_value()) << text;
    // Makes sure the conversion changed the bytes; otherwise the digest checks below could not
    // tell GBK from UTF-8. "你好" is six bytes in UTF-8 and four in GBK.
    EXPECT_NE(*gbk, text);
    EXPECT_EQ(Md5Hex(*gbk), Md5Sum(*gbk)) << text;
    EXPECT_NE(Md5Hex(*gbk), Md5Hex(text)) << text;
  }
  EXPECT_EQ(*Utf8ToGbk("你好"), "\xc4\xe3\xba\xc3");
}

TEST(Md5HexTest, IncrementalUpdatesInOddChunksMatchOneUpdate) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += char(i * 7 + 3);
  // Chunks below, at and above the block size leave the context's buffer partly filled in
  // different ways. The last chunk may be short: with 17, 58 chunks cover 986 bytes and the final
  // one has 14.
  for (size_t chunk : {1u, 3u, 17u, 63u, 64u, 65u, 200u}) {
    Md5Context context;
    Md5Init(context);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      Md5Update(context, bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
    uint8_t digest[16];
    Md5Final(context, digest);
    char hex[33];
    // Each call writes two digits and a terminator, which the next call overwrites. The last one
    // starts at index 30 and ends at 32, so 33 characters are just enough.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex), Md5Hex(bytes)) << "chunks of " << chunk;
  }
}

// The second digest must come out as if the first call had not happened, and the first must still
// be intact after it.
TEST(Md5HexTest, TwoCallsInARowKeepBothResults) {
  const std::string first = Md5Hex("a");
  const std::string second = Md5Hex("abc");
  EXPECT_EQ(first, "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(second, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(LoginSignTest, WorkedExample) {
  // Source: "2#00000004" + Md5Hex("") + "#" + Md5Hex("123456") + "#4#" + "tiko " + salt,
  // whose md5sum is the expected sign. The trailing blank of the user id is signed.
  const std::string machine = Md5Hex("");
  const std::string password = Md5Hex("123456");
  EXPECT_EQ(password, "e14fcd72fc01736928c70c08a0328de5");
  EXPECT_EQ(LoginSign(machine, password, "tiko ", "ABCDEFGHIJKLMNOPQ"), "f866e767392e7967cc1bd26e3668f7a8");
  EXPECT_NE(LoginSign(machine, password, "tiko", "ABCDEFGHIJKLMNOPQ"), "f866e767392e7967cc1bd26e3668f7a8");
}

}  // namespace
}  // namespace pelutiko
