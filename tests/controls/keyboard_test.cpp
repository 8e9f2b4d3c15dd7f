// Keys of the program's controls: the default button on Return, tab order, the menu edit box's
// mark, and a key refused while input is disabled (the tone goes to the sound output file).
#include <gtest/gtest.h>
#include <platform/audio.h>
#include <platform/controls.h>
#include <platform/msgbox.h>
#include <platform/windowing.h>

#include <string>

#include "../windows/fixture.h"
#include "controls/keyboard.h"
#include "platform/audio_file_device.h"

namespace {

// Hands key messages straight to ZELControlKeyHandler instead of the message queue, so that a test
// can check its answer: TRUE means the key is dealt with and the control must not get it as well.
class ControlKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::SetUpProcess();
    dialog_ = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    edit_ = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 100, 20, dialog_,
                            reinterpret_cast<HMENU>(11), nullptr, nullptr);
    combo_ = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP, 0, 30, 100, 80,
                             dialog_, reinterpret_cast<HMENU>(12), nullptr, nullptr);
    ASSERT_TRUE(dialog_ && edit_ && combo_);
    SendMessageA(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
    // No child has the id 77, so a posted command with that id can only stem from this property.
    SetPropA(dialog_, "DEFAULTBUTTON", reinterpret_cast<HANDLE>(77));
    // The keyboard state belongs to the thread and outlives a test, so Shift is released both here
    // and in TearDown.
    Shift(false);
  }
  void TearDown() override {
    Shift(false);
    DestroyWindow(dialog_);
  }
  static void Shift(bool down) {
    BYTE keys[256] = {};
    // Reads the whole table first so that the other keys keep their state; 0x80 is the bit for a
    // key that is down.
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }
  BOOL Key(HWND control, UINT message, WPARAM key, LRESULT* result = nullptr) {
    LRESULT ignored = 0;
    return ZELControlKeyHandler(control, message, key, 0, nullptr, result ? result : &ignored);
  }
  // The WM_COMMAND posted to the dialog, or 0.
  WPARAM PostedCommand() {
    MSG msg{};
    // Draining the queue leaves it empty for the next check; if several commands wait, the last
    // one wins.
    WPARAM found = 0;
    while (PeekMessageA(&msg, dialog_, WM_COMMAND, WM_COMMAND, PM_REMOVE)) found = msg.wParam;
    return found;
  }

  HWND dialog_ = nullptr, edit_ = nullptr, combo_ = nullptr;
};

TEST_F(ControlKeys, ReturnPressesTheDefaultButtonUnlessShiftIsDownOrAListIsOpen) {
  EXPECT_TRUE(Key(edit_, WM_KEYDOWN, VK_RETURN));
  // BN_CLICKED is 0, so the expected value is plain 77, distinct from the 0 that stands for no
  // command.
  EXPECT_EQ(MAKEWPARAM(77, BN_CLICKED), PostedCommand());
  // Return is then no character for a single-line edit box.
  EXPECT_TRUE(Key(edit_, WM_CHAR, VK_RETURN));
  Shift(true);
  EXPECT_FALSE(Key(edit_, WM_KEYDOWN, VK_RETURN));
  EXPECT_EQ(0u, PostedCommand());
  Shift(false);
  EXPECT_TRUE(Key(combo_, WM_KEYDOWN, VK_RETURN));
  EXPECT_EQ(MAKEWPARAM(77, BN_CLICKED), PostedCommand());
  SendMessageA(combo_, CB_SHOWDROPDOWN, TRUE, 0);
  // Asserted first, because with a closed list the Return below would press the default button.
  ASSERT_TRUE(SendMessageA(combo_, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_FALSE(Key(combo_, WM_KEYDOWN, VK_RETURN));
  EXPECT_EQ(0u, PostedCommand());
  SendMessageA(combo_, CB_SHOWDROPDOWN, FALSE, 0);
  // Other keys go on to the control.
  EXPECT_FALSE(Key(edit_, WM_KEYDOWN, 'A'));
  EXPECT_FALSE(Key(edit_, WM_KEYUP, 'A'));
}

TEST_F(ControlKeys, TabFollowsTheNamedNextWindow) {
  // Without WS_TABSTOP the ordinary tab order passes this box over, so focus can reach it only
  // through NEXTTAB.
  HWND other = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 60, 100, 20, dialog_, nullptr, nullptr, nullptr);
  ShowWindow(dialog_, SW_SHOW);
  SetFocus(edit_);
  SetPropA(edit_, "NEXTTAB", other);
  // The answer is FALSE although the focus has moved; it is the Tab character after it that gets
  // swallowed.
  EXPECT_FALSE(Key(edit_, WM_KEYDOWN, VK_TAB));
  EXPECT_EQ(other, GetFocus());
  // A Tab character never reaches the control.
  EXPECT_TRUE(Key(other, WM_CHAR, VK_TAB));
}

TEST_F(ControlKeys, AMenuEditBoxMarksWhetherItHoldsText) {
  SetPropA(edit_, "MENUEDITBOX", reinterpret_cast<HANDLE>(1));
  // The box's own procedure goes along so that the handler can let it apply the character first
  // and then set the mark from the resulting text.
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit_, GWLP_WNDPROC));
  LRESULT result = 0;
  EXPECT_TRUE(ZELControlKeyHandler(edit_, WM_CHAR, 'x', 0, previous, &result));
  char text[16] = {};
  GetWindowTextA(edit_, text, sizeof text);
  EXPECT_STREQ("x", text);
  EXPECT_TRUE(GetPropA(edit_, "MENUEDITBOXHASDATA"));
  // Backspace removes the only character, so the mark has to go with it.
  EXPECT_TRUE(ZELControlKeyHandler(edit_, WM_CHAR, VK_BACK, 0, previous, &result));
  EXPECT_EQ(0, GetWindowTextLengthA(edit_));
  EXPECT_FALSE(GetPropA(edit_, "MENUEDITBOXHASDATA"));
}

TEST_F(ControlKeys, WithInputDisabledAKeyOnlySoundsTheTone) {
  // The microphone file is a tenth of a second of silence (4800 samples at 48000 Hz), so loud
  // output cannot come from the input.
  wavtest::FileDevice device(wavtest::Wav{48000, 1, std::vector<int16_t>(4800, 0)});
  SetPropA(edit_, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  EXPECT_TRUE(Key(edit_, WM_KEYDOWN, 'A'));  // swallowed: the control never sees it
  EXPECT_TRUE(Key(edit_, WM_CHAR, 'a'));
  EXPECT_TRUE(Key(edit_, WM_PASTE, 0));
  EXPECT_EQ(0, GetWindowTextLengthA(edit_));
  ZelccAudioReset();
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  // 8000 is about a quarter of the 16-bit peak of 32767; asking for more than 100 such samples
  // keeps a lone click from passing as the tone.
  int loud = 0;
  for (int16_t sample : out.samples)
    if (sample > 8000 || sample < -8000) ++loud;
  EXPECT_GT(loud, 100);
}

TEST(MessageBeep, WithoutAnOutputDeviceItFailsAsNotSupported) {
  // The variable is followed by a reset here and again at the end, so that the missing device
  // applies to this test and not to later ones.
  setenv("ZELCC_AUDIO", "none", 1);
  ZelccAudioReset();
  // Cleared so that the code checked below can only come from this MessageBeep call.
  SetLastError(0);
  EXPECT_FALSE(MessageBeep(MB_OK));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
  unsetenv("ZELCC_AUDIO");
  ZelccAudioReset();
}

}  // namespace
