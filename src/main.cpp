// The process entry: runs the application.
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) { return kb::run(argc, argv); }
