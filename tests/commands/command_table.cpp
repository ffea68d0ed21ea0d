// Writes the command table as JSON to the file named by its one argument: the system's commands
// with their argument keys and threads, and the framework and plugin commands the pages may call
// (granted by the capability and answered by the host). The build runs it after every change to
// the registry; the web tests check every page call against its output.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app_config/app_config.hpp"
#include "commands/registry.hpp"
#include "json/strict.hpp"

int main(int argc, char** argv) {
  using sayo::json::OrderedJson;
  if (argc != 2) {
    std::cerr << "usage: sayo_command_table OUTPUT.json\n";
    return 2;
  }
  const auto capability = sayo::app_config::capability();
  OrderedJson plugins = OrderedJson::array();
  for (auto name : sayo::host::implemented_plugin_commands())
    if (capability.commands.contains(name)) plugins.push_back(name);
  OrderedJson windows = OrderedJson::array();
  for (const auto& label : capability.windows) windows.push_back(label);

  OrderedJson table = OrderedJson::object();
  table["commands"] = sayo::commands::describe_commands(sayo::commands::command_table());
  table["plugin_commands"] = plugins;
  table["plugin_windows"] = windows;

  const std::string text = sayo::json::dump_pretty(table) + "\n";
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "sayo_command_table: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "sayo_command_table: cannot replace " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
