// Every window library of the program plugs into the main window's menus here; the
// program and the tests of the whole program call it before they build the main window.
#pragma once

void RegisterProgramWindows();
