// A gtest environment that owns the QApplication of a gui test program. Tests
// run offscreen with a runtime folder of their own; programs a test starts
// inherit both.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char pattern[] = "/tmp/qbxgui.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      runtimeDir_ = pattern;
      setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    static int argc = 1;
    static char name[] = "qbx_gui_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // QApplication adopts the environment's locale; numbers stay in the C form.
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override {
    app_.reset();
    if (!runtimeDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir_, ec);
    }
  }

 private:
  std::string runtimeDir_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
