// The title box drawn at the start of a run.
#pragma once

namespace krondell {

class console;
class tool_runner;

/// Clears the screen through the command interpreter, then draws the box.
void show_title_box(console& out, tool_runner& tools);

}  // namespace krondell
