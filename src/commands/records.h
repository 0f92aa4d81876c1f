// Every record that crosses to the page, with its keys in declared order,
// grouped by the part of the program that builds it.
#pragma once

#include "commands/records_core.h"
#include "commands/records_finders.h"
#include "commands/records_performance.h"
#include "commands/records_protection.h"
#include "commands/records_system_items.h"
