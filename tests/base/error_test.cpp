/*
 * Checks how errors chain: a wrap puts new text in front and keeps the earlier error as its cause.
 * The message nests cause texts in parentheses unless a summary hides them, is() searches the
 * chain for an identity, and the system kind and code stay on the link that got them.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

const ErrorIdentity errSample{"Образец"};
const ErrorIdentity errOther{"Другое"};

TEST(Error, WrappingKeepsCauseTextInParentheses) {
  const Error cause("Отказано в доступе");
  const Error wrapped = wrap("Не удалось создать UPDATE.BIN", cause);
  EXPECT_EQ(wrapped.message(), "Не удалось создать UPDATE.BIN (Отказано в доступе)");
  EXPECT_EQ(wrap("A", wrap("B", Error("C"))).message(), "A (B (C))");
}

TEST(Error, IdentityIsFoundThroughAnyWrapping) {
  const Error deep = wrap("A", wrap("B", Error(errSample)));
  EXPECT_TRUE(is(deep, errSample));
  EXPECT_FALSE(is(deep, errOther));
  // Equal text is not identity: a message that merely reads the same is another error.
  EXPECT_FALSE(is(Error(std::string(errSample.text)), errSample));
  // The identity may also sit on the outermost error, above a cause that has only text.
  EXPECT_TRUE(is(wrap(errSample, Error("причина")), errSample));
  EXPECT_EQ(wrap(errSample, Error("причина")).message(), "Образец (причина)");
}

TEST(Error, SummaryHidesItsCauseButKeepsIt) {
  const Error e = summarised("Некорректные сведения о прошивке",
                             wrap("лишний ключ", systemError(SystemErrorKind::posix, 2, "x")));
  EXPECT_EQ(e.message(), "Некорректные сведения о прошивке");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "лишний ключ (x)");
  // Two steps down, past the wrap, code 2 survives although the summary's message shows nothing of
  // it.
  EXPECT_EQ(e.cause()->cause()->systemCode(), 2);
  EXPECT_TRUE(is(summarised("Сводка", Error(errSample)), errSample));
  EXPECT_EQ(wrap("Снаружи", summarised("Сводка", Error("скрыто"))).message(), "Снаружи (Сводка)");
}

TEST(Error, ANoteFollowsTheWholeMessageAndKeepsTheChain) {
  const Error e = withNote(wrap("Не удалось записать", Error(errSample)), ". Файл остался");
  EXPECT_EQ(e.message(), "Не удалось записать (Образец). Файл остался");
  EXPECT_TRUE(is(e, errSample));
  // The note already belongs to the inner message, so the outer parentheses enclose it too.
  EXPECT_EQ(wrap("Снаружи", e).message(), "Снаружи (Не удалось записать (Образец). Файл остался)");
}

TEST(Error, SystemErrorKeepsKindAndCode) {
  const Error e = systemError(SystemErrorKind::win32, 5, "open E:\\X: Access denied");
  EXPECT_EQ(e.systemKind(), SystemErrorKind::win32);
  EXPECT_EQ(e.systemCode(), 5);
  const Error wrapped = wrap("Не удалось", e);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->systemKind(), SystemErrorKind::win32);
  // A wrapper does not take over its cause's kind: callers must follow cause() to the link that
  // holds it.
  EXPECT_EQ(wrapped.systemKind(), SystemErrorKind::none);
}

}  // namespace
}  // namespace kelvra
