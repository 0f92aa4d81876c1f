// The process entry: runs the application with the program's command table
// and start-up plan.
#include "app/commands.h"
#include "app/startup_plan.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  kb::LaunchOptions options;
  options.table = &kb::command_table();
  options.plan = kb::default_startup_plan();
  return kb::run(argc, argv, options);
}
