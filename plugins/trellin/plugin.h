#pragma once
// The plug-in object the host obtains through GetInterface.

#include <atomic>

#include "plugins/trellin/plugin_interface.h"

class CPlugin_NZM : public IPlugin {
 public:
  // The process-wide instance, created on first use and never destroyed.
  static CPlugin_NZM& Instance();

  bool SetHost(IPluginHost* host) override;
  bool Start() override;
  bool Stop() override;

  IPluginHost* Host() const { return m_host.load(); }

 private:
  CPlugin_NZM() = default;

  std::atomic<IPluginHost*> m_host{nullptr};
};

// The host set on the plug-in, or null (also before the plug-in object exists).
IPluginHost* CurrentHost();
