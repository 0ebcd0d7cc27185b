#include "title_box.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "tool_runner.h"

namespace krondell {
namespace {

constexpr char top_left = static_cast<char>(0xC9);
constexpr char horizontal = static_cast<char>(0xCD);
constexpr char top_right = static_cast<char>(0xBB);
constexpr char vertical = static_cast<char>(0xBA);
constexpr char bottom_left = static_cast<char>(0xC8);
constexpr char bottom_right = static_cast<char>(0xBC);
constexpr int inside_width = 29;
constexpr int indent = 25;

void put_run(console& out, char ch, int count) {
  for (int i = 0; i < count; ++i) out.put(ch);
}

// An empty line of the box, then the indent of the next line.
void empty_box_line(console& out) {
  out.put(vertical);
  put_run(out, ' ', inside_width);
  out.printf("%c\n", vertical);
  put_run(out, ' ', indent);
}

}  // namespace

void show_title_box(console& out, tool_runner& tools) {
  char rows[5][28] = {"KRONDELLE", "The Vendrosic Virus Checker", "For The WWIV BBS", "by ~Brackwen", ""};
  std::snprintf(rows[4], sizeof rows[4], "%s", "Version 1.8");
  tools.run_command_line("cls");
  out.write("\n\n\n\n\n\n\n");
  put_run(out, ' ', indent);
  out.put(top_left);
  put_run(out, horizontal, inside_width);
  out.printf("%c\n", top_right);
  put_run(out, ' ', indent);
  empty_box_line(out);
  for (int row = 0; row < 5; ++row) {
    out.put(vertical);
    const int pad = (inside_width - static_cast<int>(std::strlen(rows[row]))) / 2;
    put_run(out, ' ', pad);
    out.printf("%s", rows[row]);
    put_run(out, ' ', pad);
    if (row == 2 || row == 3) out.put(' ');
    out.printf("%c\n", vertical);
    put_run(out, ' ', indent);
  }
  empty_box_line(out);
  out.console_put(bottom_left);
  put_run(out, horizontal, inside_width);
  out.printf("%c\n\n", bottom_right);
}

}  // namespace krondell
