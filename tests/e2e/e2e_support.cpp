#include "e2e_support.h"

#include <dirent.h>

#include <cstdio>

#include "qbx/platform/paths.h"

namespace qbx::e2e {

int Frames(SimProcess& sim, const std::string& adapter, int code) {
  return sim.Count("frames " + adapter + " " + std::to_string(code));
}

std::string WriteEngineVehicle() {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "truck.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  std::fputs(
      "recorder 3\n"
      "j1939-periodic 3 pgn=0xFEF1 source=0 period=50 data=F1 22 33 44 55 66 77 88\n",
      f);
  return std::fclose(f) == 0 ? path : "";
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

driver::DataLinkRecord J1939DataLink() {
  driver::DataLinkRecord init{};
  init.linkType = 3;
  init.parameters[0] = 0x41;
  init.parameters[1] = 0x58;
  return init;
}

driver::MailBoxBlock Fef1ReceiveBlock(driver::MailBoxCallback callback) {
  driver::MailBoxBlock rx{};
  rx.linkType = 3;
  rx.kind = 1;
  rx.identifierWidth = 29;
  rx.identifier = 0xFEF100;
  rx.mask = 0x3FFFF00;
  rx.dataCallback = callback;
  rx.length = 8;
  return rx;
}

driver::MailBoxBlock FeecRequestBlock(std::uint8_t destination) {
  // Static: the block only points at it.
  static std::uint8_t request[3] = {0xEC, 0xFE, 0x00};
  driver::MailBoxBlock tx{};
  tx.linkType = 3;
  tx.transmit = 1;
  tx.transmitOption = 1;
  tx.kind = 1;
  tx.identifierWidth = 29;
  tx.identifier = 0x18EA00F9u | (std::uint32_t{destination} << 8);
  tx.timingC = 1;
  tx.length = 3;
  tx.buffer = request;
  return tx;
}

}  // namespace qbx::e2e
