// quarn-mkimage's answers to bad input: an error message, a failing exit
// status, and no output file.
#include <gtest/gtest.h>

#include <filesystem>

#include "mkimage_runner.h"

namespace fs = std::filesystem;

namespace {

// args holds placeholders because the scratch directory's path is known only when the test runs;
// expand() puts the real paths in. The table can therefore be constant and shared by all cases.
struct bad_call {
  const char* name;
  std::vector<std::string>
      args;               // $K: a good kernel, $E: an empty file, $D: a directory, $O: the output
  const char* complaint;  // part of the expected message
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter,
// so a failing case is reported by name.
void PrintTo(const bad_call& c, std::ostream* os) { *os << c.name; }

// A placeholder counts only as a whole argument: "$K" becomes the path of kernel in dir, while
// "/nonexistent/kernel", "12k" and the empty string pass through unchanged.
std::vector<std::string> expand(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a == "$K")
      out.push_back((dir / "kernel").string());
    else if (a == "$E")
      out.push_back((dir / "empty").string());
    else if (a == "$D")
      out.push_back((dir / "subdir").string());
    else if (a == "$O")
      out.push_back((dir / "image").string());
    else
      out.push_back(a);
  }
  return out;
}

// clang-format off
const bad_call bad_calls[] = {
    {"missing_kernel", {"--kernel", "/nonexistent/kernel", "-o", "$O"}, "cannot read kernel"},
    {"kernel_is_a_directory", {"--kernel", "$D", "-o", "$O"}, "is a directory"},
    {"empty_kernel", {"--kernel", "$E", "-o", "$O"}, "is empty"},
    {"zero_fill_letters", {"--kernel", "$K", "--zero-fill", "lots", "-o", "$O"}, "--zero-fill needs a number"},
    {"zero_fill_trailing", {"--kernel", "$K", "--zero-fill", "12k", "-o", "$O"}, "--zero-fill needs a number"},
    {"zero_fill_negative", {"--kernel", "$K", "--zero-fill", "-1", "-o", "$O"}, "--zero-fill needs a number"},
    {"zero_fill_too_large", {"--kernel", "$K", "--zero-fill", "0x100000000", "-o", "$O"}, "--zero-fill needs a number"},
    {"zero_fill_empty", {"--kernel", "$K", "--zero-fill", "", "-o", "$O"}, "--zero-fill needs a number"},
    {"no_kernel_option", {"-o", "$O"}, "no kernel given"},
    {"no_output_option", {"--kernel", "$K"}, "no output given"},
    {"unknown_option", {"--kernel", "$K", "-o", "$O", "--fast"}, "unknown argument"},
};
// clang-format on

class mkimage_bad_input : public ::testing::TestWithParam<bad_call> {};

// All three input fixtures are made for every case, whichever it uses, so a row can be added to
// the table without touching the body.
TEST_P(mkimage_bad_input, reports_and_writes_nothing) {
  scratch_directory dir;
  write_bytes(dir.path() / "kernel", std::vector<uint8_t>(1000, 0x5a));
  write_bytes(dir.path() / "empty", {});
  fs::create_directory(dir.path() / "subdir");

  const mkimage_result r = run_mkimage(expand(GetParam().args, dir.path()));
  EXPECT_NE(r.status, 0);
  // output joins both streams, so this check does not tell on which of them the complaint came.
  EXPECT_NE(r.output.find(GetParam().complaint), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir.path() / "image"));
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, mkimage_bad_input, ::testing::ValuesIn(bad_calls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(mkimage, output_that_cannot_be_written_leaves_nothing_behind) {
  scratch_directory dir;
  write_bytes(dir.path() / "kernel", std::vector<uint8_t>(1000, 0x5a));
  fs::create_directory(dir.path() / "taken");
  // Two ways to fail: the parent directory does not exist, or the path is itself a directory.
  for (const fs::path& out : {dir.path() / "missing" / "image", dir.path() / "taken"}) {
    const mkimage_result r =
        run_mkimage({"--kernel", (dir.path() / "kernel").string(), "-o", out.string()});
    EXPECT_NE(r.status, 0) << out;
    EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  size_t entries = 0;
  // Each comparison adds 0 or 1, so everything but the kernel is counted: 1 for "taken" alone, 2
  // if a temporary file stayed beside it.
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "kernel";
  EXPECT_EQ(entries, 1u) << "only the directory 'taken' besides the kernel";
}

TEST(mkimage, an_existing_output_is_replaced_whole) {
  scratch_directory dir;
  write_bytes(dir.path() / "kernel", std::vector<uint8_t>(1000, 0x5a));
  // 1 << 22 is 4194304 bytes. Writing over the start without truncating would leave the file at
  // least that long, and the size check below would show it.
  write_bytes(dir.path() / "image", std::vector<uint8_t>(1 << 22, 0xff));
  ASSERT_EQ(run_mkimage({"--kernel", (dir.path() / "kernel").string(), "-o",
                         (dir.path() / "image").string()})
                .status,
            0);
  const std::vector<uint8_t> image = read_bytes(dir.path() / "image");
  // The word read next ends at byte 0x2f, so at least 0x30 (48) bytes must exist before it is
  // indexed.
  ASSERT_GE(image.size(), 0x30u);
  // The word at 0x2c is little-endian and must equal the file size: bytes 00 10 00 00 would mean
  // 4096.
  EXPECT_EQ(image.size(),
            uint32_t(image[0x2c] | image[0x2d] << 8 | image[0x2e] << 16 | image[0x2f] << 24));
}

}  // namespace
