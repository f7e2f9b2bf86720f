#pragma once
// A vendor's RP1210 library inside the test program, bound through
// CRP1210Client::UseFunctionTable: each entry point of its table runs what the
// test put in the matching slot. An empty slot answers as a library with
// nothing to say: ClientConnect gives client 1, the other calls 0, ReadVersion
// "1", "0", "2", "0", GetErrorMsg "fake error <code>". ReadDetailedVersion and
// GetLastErrorMsg are in the table only when their slot is set, as in an
// RP1210A library.
//
// The table's entries are plain functions, so they find the fake through one
// process-wide pointer: the fake that last handed out its table, until it is
// destroyed. Set the slots before the table is in use; a test that changes an
// answer while a worker calls in keeps that answer in its own atomic.
#include <functional>

#include "qbx/rp1210client/function_table.h"

namespace qbx::rp1210client::testing {

class ScriptedRp1210 {
 public:
  std::function<short(short device, const char* protocol)> connect;
  std::function<short(short client)> disconnect;
  std::function<short(short client, char* buffer, short size, short block)> read;
  std::function<short(short client, const char* message, short length, short notify, short block)>
      send;
  std::function<short(short command, short client, char* data, short length)> command;
  std::function<void(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor)> version;
  std::function<short(short client, char* api, char* dll, char* firmware)> detailedVersion;
  std::function<short(short code, char* text)> errorText;
  std::function<short(short code, int* subCode, char* text, short client)> lastErrorText;
  std::function<short(short client, char* info, short size, short block)> hardwareStatus;

  ScriptedRp1210() = default;
  ~ScriptedRp1210();
  ScriptedRp1210(const ScriptedRp1210&) = delete;
  ScriptedRp1210& operator=(const ScriptedRp1210&) = delete;

  // The table whose entries call this fake from now on.
  RP1210FunctionTable Table();
};

}  // namespace qbx::rp1210client::testing
