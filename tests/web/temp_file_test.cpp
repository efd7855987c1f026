/*
 * Checks where TempFile puts its file, what it holds and that it goes away with its owner. Each
 * test works in its own directory, so counting the entries there shows whether anything was left
 * behind. Some cases change TMPDIR for the whole process, so the fixture saves it before each test
 * and restores it afterwards.
 */
#include "web/temp_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace web {
namespace {

namespace fs = std::filesystem;

// A fresh directory for each test, removed with all it holds; TMPDIR as it was before.
class TempFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "temp-file-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    // Copied, since the pointer from getenv may not survive a later setenv.
    if (const char* env = std::getenv("TMPDIR")) savedTmpdir_ = env;
  }
  void TearDown() override {
    // An unset TMPDIR and an empty one are different states, so the optional decides between
    // restoring and unsetting.
    if (savedTmpdir_)
      ::setenv("TMPDIR", savedTmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  std::optional<std::string> savedTmpdir_;
};

TEST_F(TempFileTest, HoldsWhatIsAppendedUntilItDies) {
  const std::string big(100000, 'z');
  {
    std::unique_ptr<TempFile> file = TempFile::create(dir_.string());
    ASSERT_NE(file, nullptr);
    const fs::path path(file->path());
    EXPECT_EQ(path.parent_path(), dir_);
    EXPECT_EQ(path.filename().string().rfind("multipart-", 0), 0u) << path;
    EXPECT_TRUE(file->append("abc"));
    EXPECT_TRUE(file->append(""));
    EXPECT_TRUE(file->append(big));
    EXPECT_EQ(file->size(), 100003);
    // Read through a second stream while the object is still open, so the appended bytes must
    // already have reached the file.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc" + big);
    EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0) << "no child process inherits it";
  }
  EXPECT_EQ(entries(), 0u) << "closed and unlinked with the object";
}

TEST_F(TempFileTest, WhereItIsMade) {
  struct Case {
    const char* what;
    std::string dir;
    const char* tmpdir;  // null: unset
    fs::path parent;
  };
  // The first case points TMPDIR at a missing directory, so it passes only if the given directory
  // wins.
  const Case cases[] = {
      {"the given directory, trailing slashes dropped", dir_.string() + "//", "/nonexistent", dir_},
      {"no directory given: TMPDIR", "", dir_.c_str(), dir_},
      {"no directory given and TMPDIR empty: /tmp", "", "", "/tmp"},
      {"no directory given and TMPDIR unset: /tmp", "", nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    std::unique_ptr<TempFile> file = TempFile::create(c.dir);
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_EQ(fs::path(file->path()).parent_path(), c.parent) << c.what;
  }
}

// A failure comes back as null, and the empty count shows that the missing directory was not
// created on the way.
TEST_F(TempFileTest, MissingDirectoryGivesNull) {
  EXPECT_EQ(TempFile::create((dir_ / "missing").string()), nullptr);
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace web
