// A strict reader of the VCD files the simulator writes, for tests: checks
// the structure and returns every signal's changes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velkor::testing {

struct VcdChange {
  int64_t time;  // in timescale units
  uint32_t value;
};

struct VcdFile {
  std::string timescale;
  std::map<std::string, unsigned> width;              // by name
  std::map<std::string, uint32_t> initial;            // $dumpvars values
  std::map<std::string, std::vector<VcdChange>> changes;
  int64_t lastTime = 0;
  std::string error;  // empty when the file is well formed
};

inline VcdFile readVcd(const std::string &path) {
  VcdFile out;
  std::ifstream in(path);
  if (!in) {
    out.error = "cannot open " + path;
    return out;
  }
  std::map<std::string, std::string> nameOf;  // identifier -> name
  std::string token;
  bool definitions = true;
  bool inDumpvars = false;
  bool sawTime = false;
  int64_t time = -1;
  auto fail = [&](const std::string &why) {
    if (out.error.empty()) out.error = why;
  };
  auto record = [&](const std::string &id, uint32_t value) {
    auto it = nameOf.find(id);
    if (it == nameOf.end()) return fail("value for unknown identifier " + id);
    if (inDumpvars) {
      out.initial[it->second] = value;
    } else {
      if (!sawTime) return fail("value change before the first time");
      out.changes[it->second].push_back({time, value});
    }
  };
  while (in >> token) {
    if (definitions) {
      if (token == "$timescale") {
        std::string part, all;
        while (in >> part && part != "$end") all += (all.empty() ? "" : " ") + part;
        out.timescale = all;
      } else if (token == "$var") {
        std::string type, id, name, rest;
        unsigned width = 0;
        in >> type >> width >> id >> name;
        while (in >> rest && rest != "$end") {
        }
        if (type != "wire" && type != "reg") fail("unexpected var type " + type);
        nameOf[id] = name;
        out.width[name] = width;
      } else if (token == "$enddefinitions") {
        in >> token;
        if (token != "$end") fail("$enddefinitions without $end");
        definitions = false;
      } else if (token == "$scope" || token == "$upscope" || token == "$version" ||
                 token == "$date" || token == "$comment") {
        while (in >> token && token != "$end") {
        }
      } else {
        fail("unexpected token in the header: " + token);
      }
      continue;
    }
    if (token == "$dumpvars") {
      inDumpvars = true;
    } else if (token == "$end") {
      inDumpvars = false;
    } else if (token[0] == '#') {
      const int64_t t = std::stoll(token.substr(1));
      if (sawTime && t <= time) fail("time " + token + " does not increase");
      time = t;
      sawTime = true;
      out.lastTime = t;
    } else if (token[0] == 'b') {
      std::string id;
      in >> id;
      record(id, static_cast<uint32_t>(std::stoul(token.substr(1), nullptr, 2)));
    } else if (token[0] == '0' || token[0] == '1') {
      record(token.substr(1), token[0] == '1' ? 1U : 0U);
    } else {
      fail("unexpected token: " + token);
    }
  }
  if (definitions) fail("no $enddefinitions");
  return out;
}

}  // namespace velkor::testing
