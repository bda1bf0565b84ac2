#pragma once
// Mouse and keys as THtmlPane hands them to its handlers: buttons, shift states and key
// codes (the Windows virtual-key numbers), made from Qt's events. The control's handling of
// the mouse, the wheel and the keys is in HtmlPaneInput.cpp.

#include <Qt>
#include <cstdint>

class QKeyEvent;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = std::uint8_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16,
                      ssMiddle = 32, ssDouble = 64;

// Key codes handed to OnKeyDown (the Windows virtual-key numbers).
constexpr int VK_RETURN = 13, VK_ESCAPE = 27, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35,
              VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
              VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112;

// Qt's modifiers and buttons as a shift state.
TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B = Qt::NoButton);
// False for buttons other than the three.
bool ButtonOf(Qt::MouseButton B, TMouseButton& Out);
// The virtual-key code of a key; 0 for keys without one.
int VirtualKey(const QKeyEvent& E);
