#pragma once
// The contract between the game-activity host program and this plug-in.

#include <cstddef>

// Implemented by the host; receives the plug-in's reports and log lines. The text is
// NUL-terminated and valid only during the call; the length excludes the NUL.
class IPluginHost {
 public:
  virtual bool OnData(const char* text, std::size_t length) = 0;
  virtual bool OnLog(const char* text, std::size_t length) = 0;

 protected:
  ~IPluginHost() = default;
};

// Driven by the host; the host never deletes it.
class IPlugin {
 public:
  virtual bool SetHost(IPluginHost* host) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;

 protected:
  ~IPlugin() = default;
};

extern "C" IPlugin* GetInterface();
