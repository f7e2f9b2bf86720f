#pragma once
// The installer progress plug-in StepView32a: its two exports and the record
// its host hands to it.
//
// This is the Linux form of the interface. The host record of the installation
// engine was a 32-bit layout whose handles and pointers took 4 bytes; here the
// same fields come in the same order at native width, preceded by the record's
// size and with the picture record's size added, so the plug-in never reads
// past what the host gave. The owner is a QWidget of the calling process (or
// null), and the engine's module that held icon 108 is replaced by the path
// of an image file.
//
// Threads and events: the plug-in is a Qt widget. When no QApplication exists
// at the first create, the plug-in makes one on the calling thread and keeps it
// for the library's life; every Update must then come from that thread (the
// GUI thread). Each Update processes pending events. There is no animation
// thread: the icon strip moves on a 150 ms timer of the GUI thread, so it
// moves while someone processes events (a host with its own Qt event loop
// animates continuously, a host that only calls Update moves it at each call).
#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
class QWidget;
#endif

// Entries of the text table: an array of text pointers indexed by the old
// record's byte offset / 4. A table holds at least kStepViewTextTableSize
// entries; null entries leave their control's text alone.
enum StepViewText : int {
  kStepViewTextCancel = 28,   // button "Cancel" (control 2)
  kStepViewTextCurrent = 47,  // group "Current" (control 1009)
  kStepViewTextAll = 48,      // group "All" (control 1008)
  kStepViewTextNext = 50,     // button "Next" (control 3)
  kStepViewTextBack = 51,     // button "Back" (control 4)
  kStepViewTextTableSize = 52,
};

// Flags bit 0: the window is owned by the owner (the owned layout); clear, it
// stands on its own (the unowned layout).
inline constexpr std::uint32_t kStepViewOwned = 1;

struct InstallerHostRecord {
  std::uint32_t size;           // sizeof(InstallerHostRecord); anything else is refused
  QWidget* owner;               // owner window, or null
  std::uint16_t nameWidth;      // width in bytes of one variable-name entry
  std::uint16_t valueWidth;     // width in bytes of one variable-value entry
  std::uint16_t variableCount;  // number of variables
  const char* names;            // variableCount entries of nameWidth bytes, "%NAME%"
  const char* values;           // variableCount entries of valueWidth bytes
  const char* const* texts;     // text table (kStepViewTextTableSize entries), or null
  std::uint32_t flags;          // kStepViewOwned
  const char* iconSource;       // image file of the engine's icon, or null
  const std::uint8_t* picture;  // picture record, or null
  std::size_t pictureSize;      // bytes readable at picture
  std::uint32_t frameColour;    // picture frame background 0x00BBGGRR, 0 for none
};

// The layout of this build (64-bit): the old record's fields in their order,
// at native width.
static_assert(offsetof(InstallerHostRecord, size) == 0);
static_assert(offsetof(InstallerHostRecord, owner) == 8);
static_assert(offsetof(InstallerHostRecord, nameWidth) == 16);
static_assert(offsetof(InstallerHostRecord, valueWidth) == 18);
static_assert(offsetof(InstallerHostRecord, variableCount) == 20);
static_assert(offsetof(InstallerHostRecord, names) == 24);
static_assert(offsetof(InstallerHostRecord, values) == 32);
static_assert(offsetof(InstallerHostRecord, texts) == 40);
static_assert(offsetof(InstallerHostRecord, flags) == 48);
static_assert(offsetof(InstallerHostRecord, iconSource) == 56);
static_assert(offsetof(InstallerHostRecord, picture) == 64);
static_assert(offsetof(InstallerHostRecord, pictureSize) == 72);
static_assert(offsetof(InstallerHostRecord, frameColour) == 80);
static_assert(sizeof(InstallerHostRecord) == 88);

// Update actions.
enum StepViewAction : std::int32_t {
  kStepViewCreate = 0,
  kStepViewUpdate = 1,
  kStepViewHide = 2,
  kStepViewDestroy = 3,
};

// Messages ProgressDlg understands.
inline constexpr std::uint32_t kStepViewPaint = 0x000F;       // repaint at once
inline constexpr std::uint32_t kStepViewInitDialog = 0x0110;  // answers 1: initialised at create
inline constexpr std::uint32_t kStepViewCommand = 0x0111;     // as a click on a button

// Default visibility, so the plug-in, built with hidden visibility, exports
// exactly these two through its version script.
#define QBX_STEPVIEW_API __attribute__((visibility("default")))

extern "C" {

// Creates, updates, hides or destroys the progress window. status is the status
// text or null, progress is in tenths of a percent (0 to 1000), unused is
// ignored. Returns the window (a QWidget*) after create, and from an update
// that follows a press of one of its buttons; null otherwise. With no window,
// update, hide and destroy do nothing and return null; a second create returns
// the existing window.
QBX_STEPVIEW_API void* Update(std::int32_t action, std::int32_t position,
                              const InstallerHostRecord* host, const char* status,
                              std::int32_t progress, std::int32_t unused);

// An entry into the window's own handlers (not a dialog procedure): command (a
// button press), paint (repaint at once) and init-dialog (1). Any other message,
// and any window that is not the current one, answer 0.
QBX_STEPVIEW_API std::intptr_t ProgressDlg(void* window, std::uint32_t message,
                                           std::uintptr_t wParam, std::intptr_t lParam);

}  // extern "C"

using StepViewUpdateFn = void* (*)(std::int32_t, std::int32_t, const InstallerHostRecord*,
                                   const char*, std::int32_t, std::int32_t);
using StepViewProgressDlgFn = std::intptr_t (*)(void*, std::uint32_t, std::uintptr_t,
                                                std::intptr_t);
