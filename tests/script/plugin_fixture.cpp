// A plug-in as application authors build one: it calls page script back through the program's
// export, and counts its uninitialisations in a variable of the program that loaded it.
extern "C" {
int ZELPlugInInvokeSZInterface(unsigned window, const char* interfaceName, const char* text, unsigned flags);
extern int g_pluginFixtureUninitialized;

__attribute__((visibility("default"))) int FixtureCall(unsigned window, const char* interfaceName, const char* text) {
  return ZELPlugInInvokeSZInterface(window, interfaceName, text, 0);
}

__attribute__((visibility("default"))) void ZELPlugInUninitialize() {
  ++g_pluginFixtureUninitialized;
}
}
