// Shared between the COM and automation files; not part of the layer's interface.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

namespace platform {

// One line on stderr for a request the layer refuses because it does not support it.
void ComLogUnsupported(const char* function, const char* what, DWORD value);

// The process's one Global Interface Table.
IGlobalInterfaceTable* GlobalInterfaceTable();

// The audio back end's classes (the endpoint enumerator, the voice-capture object): true with
// `result` set when `clsid` is one of them.
bool CreateBuiltInAudioObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result);
// The media graph classes (filter graph, source, sample grabber, device enumerator), likewise.
bool CreateMediaGraphObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result);
// The shell link object (shell.h), likewise.
bool CreateShellLinkObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result);
// The taskbar list object (shell.h), likewise.
bool CreateTaskbarListObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result);

}  // namespace platform
