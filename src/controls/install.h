// Start-up wiring of the list, tree and header controls: fills the window procedures' table with
// the controls' notification, keyboard and mouse handling. The behavior kinds' table (list, tree
// and header script routines) is filled by start-up from the functions of listscript.h and
// treescript.h, since this library sits beside the behaviors, not above them.
#pragma once

void ZELControlsInstall();
