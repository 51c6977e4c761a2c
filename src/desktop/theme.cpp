/*
 * Looks up fixed colours by connection state or by a button's control id, keeping no state of its
 * own.
 */
#include "desktop/theme.h"

namespace kelvra {

ConnectionColors connectionColors(bool connected) {
  if (connected) return {0x2E8056, 0xEAF6EE, 0x215943};
  return {0x788497, 0xF1F3F6, 0x566274};
}

ButtonColors buttonColors(int id) {
  switch (id) {
    case idUpdate:
      // The pairs follow the field order of ButtonColors: normal, hot, pressed, disabled, each as
      // fill and then ink. A swapped pair would still compile.
      return {
          {0x2459C4, 0xFFFFFF}, {0x1C4EAD, 0xFFFFFF}, {0x173E8B, 0xFFFFFF}, {0xEFF1F5, 0x657085}};
    case idMinimize:
      return {
          {0xFFFFFF, 0x566274}, {0xEFF2F6, 0x182133}, {0xE1E7EE, 0x182133}, {0xFFFFFF, 0x788497}};
    case idClose:
      return {
          {0xFFFFFF, 0x566274}, {0xFDEBED, 0xA6212F}, {0xC02A39, 0xFFFFFF}, {0xFFFFFF, 0x788497}};
    default:  // "Проверить" and the device choice
      return {
          {0xFFFFFF, 0x114BAF}, {0xECF3FF, 0x114BAF}, {0xDCEAFF, 0x103C87}, {0xFFFFFF, 0x788497}};
  }
}

}  // namespace kelvra
