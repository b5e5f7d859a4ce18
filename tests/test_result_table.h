// A result table of a real run read back, its cells by column title.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace result_table {

/// A result table read back: cells by column title.
struct TABLE {
  std::map<std::string, std::size_t> col;
  std::vector<std::vector<std::string>> rows;
  std::string Text(std::size_t row, const std::string& title) const {
    const auto it = col.find(title);
    if (it == col.end()) {
      ADD_FAILURE() << "no column " << title;
      return "0";
    }
    return TRIM_CELL(rows.at(row).at(it->second));
  }
  double Num(std::size_t row, const std::string& title) const { return std::stod(Text(row, title)); }
};

inline TABLE READ_TABLE(const std::filesystem::path& file) {
  TABLE t;
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(file));
  if (lines.empty()) return t;
  const std::vector<std::string> titles = SPLIT_TABS(lines[0]);
  for (std::size_t i = 0; i < titles.size(); ++i) t.col[TRIM_CELL(titles[i])] = i;
  for (std::size_t k = 1; k < lines.size(); ++k) t.rows.push_back(SPLIT_TABS(lines[k]));
  return t;
}

}  // namespace result_table
