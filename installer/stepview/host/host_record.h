#pragma once
// A host record with its storage, as an installation engine would fill it:
// variables with APPTITLE, a text table, a picture record and an icon file.
// Used by the host program and the tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qbx/stepview/stepview.h"

namespace qbx::stepview::host {

// An 8-bit picture record (header, colour table, bottom-up rows): bands of
// colours drawn for the host, with colours entries in its table.
std::vector<std::uint8_t> MakePictureRecord(int width, int height, int colours);

class HostRecord {
 public:
  struct Variable {
    std::string name;
    std::string value;
  };
  explicit HostRecord(std::vector<Variable> variables = {{"%MAINDIR%", "/opt/qbx"},
                                                         {"%APPTITLE%", "QBX Adapter Software"}},
                      std::uint16_t nameWidth = 32, std::uint16_t valueWidth = 64);
  HostRecord(const HostRecord&) = delete;
  HostRecord& operator=(const HostRecord&) = delete;

  void SetOwner(QWidget* owner, bool owned);
  void SetPicture(std::vector<std::uint8_t> picture, std::uint32_t frameColour);
  void SetIconSource(std::string path);
  void SetTexts(bool present);
  const InstallerHostRecord* Get() const { return &record_; }
  InstallerHostRecord& Raw() { return record_; }

 private:
  std::vector<char> names_;
  std::vector<char> values_;
  std::array<const char*, kStepViewTextTableSize> texts_{};
  std::vector<std::uint8_t> picture_;
  std::string iconSource_;
  InstallerHostRecord record_{};
};

}  // namespace qbx::stepview::host
