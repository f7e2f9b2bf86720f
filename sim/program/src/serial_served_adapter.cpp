/*
 * Puts a simulated serial adapter and its vehicle behind the interface that the server uses for
 * its adapters. Start creates the adapter and Stop destroys it; in between, a removal is played by
 * silencing it and dropping the connection, with the adapter itself kept alive. m_ guards
 * adapter_, which is null before Start and after Stop, so the methods test it first.
 */
#include "qbx/sim/serial_served_adapter.h"

#include <cstdlib>
#include <utility>

namespace qbx::sim {

SerialServedAdapter::SerialServedAdapter(SerialServedOptions options)
    : options_(std::move(options)), name_("COM" + std::to_string(options_.adapter.comNumber)) {}

SerialServedAdapter::~SerialServedAdapter() {
  Stop();
}

bool SerialServedAdapter::Start(std::string& error) {
  std::lock_guard<std::mutex> lk(m_);
  if (adapter_) return true;
  std::string why;
  auto adapter = SerialAdapter::Create(options_.adapter, &why);
  if (!adapter) {
    error = name_ + ": the virtual serial port cannot be made: " + why;
    return false;
  }
  // Emptied so that nodes of an earlier run, or of a failed start, do not mix with the new ones.
  // The new adapter stays local until its vehicle is attached, so a failure leaves adapter_ null
  // and Start can be called again.
  nodes_ = {};
  if (!AttachVehicle(adapter->Engine(), options_.vehicle, nodes_, error)) {
    error = name_ + ": " + error;
    return false;
  }
  adapter_ = std::move(adapter);
  attached_ = true;
  return true;
}

void SerialServedAdapter::Stop() {
  // Must come before m_ is taken: a running Detach or Attach needs that mutex, and AwaitIdle would
  // wait for it forever.
  scheduler_.Clear();
  scheduler_.AwaitIdle();
  std::unique_ptr<SerialAdapter> adapter;
  {
    std::lock_guard<std::mutex> lk(m_);
    adapter = std::move(adapter_);
    attached_ = false;
  }
  // Destroyed outside the lock: it joins its threads and removes the port.
}

bool SerialServedAdapter::Attach() {
  std::lock_guard<std::mutex> lk(m_);
  if (!adapter_) return false;
  adapter_->SetSilent(false);
  attached_ = true;
  return true;
}

void SerialServedAdapter::Detach() {
  std::lock_guard<std::mutex> lk(m_);
  if (!adapter_) return;
  attached_ = false;
  adapter_->SetSilent(true);
  adapter_->Cable().DropConnection();
}

void SerialServedAdapter::Silence() {
  // Unlike Detach, this leaves attached_ and the connection as they are.
  std::lock_guard<std::mutex> lk(m_);
  if (adapter_) adapter_->SetSilent(true);
}

void SerialServedAdapter::PowerCycle() {
  std::lock_guard<std::mutex> lk(m_);
  if (adapter_) adapter_->PowerCycle();
}

void SerialServedAdapter::Reattach(plat::Millis ms) {
  scheduler_.After(0, [this] { Detach(); });
  scheduler_.After(ms, [this] { Attach(); });
}

bool SerialServedAdapter::IsOpen() const {
  std::lock_guard<std::mutex> lk(m_);
  return adapter_ && adapter_->Cable().IsConnected();
}

AdapterEngine& SerialServedAdapter::Engine() {
  std::lock_guard<std::mutex> lk(m_);
  // The server asks for the engine only of adapters it started.
  if (!adapter_) std::abort();
  return adapter_->Engine();
}

FlashLoader* SerialServedAdapter::Loader() {
  std::lock_guard<std::mutex> lk(m_);
  return adapter_ ? &adapter_->Loader() : nullptr;
}

bool SerialServedAdapter::IgnoreDtrRequests(int n) {
  // False tells that the line discipline has no such requests, not that the adapter is stopped.
  if (Discipline() != LineDiscipline::kDsrDtr) return false;
  std::lock_guard<std::mutex> lk(m_);
  if (adapter_) adapter_->IgnoreDtrRequests(n);
  return true;
}

int SerialServedAdapter::Resets() const {
  std::lock_guard<std::mutex> lk(m_);
  return adapter_ ? adapter_->Stats().resets : 0;
}

}  // namespace qbx::sim
