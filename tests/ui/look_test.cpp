// The shared colours: the alpha rule of the program's colours and the "#rrggbbaa" reader.
#include "tests/ui/qml_scene.h"

#include <QColor>

namespace {

using tarvi_test::QmlTest;
using tarvi_test::Scene;

// The fixture adds nothing of its own; each test builds its own Scene and reaches Look through
// small functions on the root item.
class LookTest : public QmlTest {};

TEST_F(LookTest, AlphaFactorsGiveTheBytesOfTheProgramsColours) {
  Scene scene;
  // Each function hands its arguments straight to Look, so that invokeMethod can reach it by name
  // on the root. Untyped QML functions take and return QVariant, hence the wrapping in the calls
  // below.
  auto* root = scene.load("Item {"
                          "  function alpha(hex, factor) { return Look.with_alpha(hex, factor) }"
                          "  function alpha_byte(factor) { return Look.alpha_byte(factor) }"
                          "  function rgba(text) { return Look.rgba(text) }"
                          "}");
  ASSERT_TRUE(root);
  struct Case {
    const char* colour;
    double factor;
    const char* expected; // #rrggbbaa
  };
  // The factor is scaled to 0..255 and rounded: 0.45 gives 114.75, so 115 or 73 in hex, and 0.22
  // gives 56.1, so 56 or 38. The last two rows lie outside 0..1 and must be held at ff and 00.
  const Case cases[] = {
      {"#282b37", 0.5, "#282b377f"},  {"#7c8cff", 0.22, "#7c8cff38"},
      {"#1b1d25", 0.6, "#1b1d2599"},  {"#7c8cff", 0.45, "#7c8cff73"},
      {"#ff7b7b", 0.14, "#ff7b7b24"}, {"#ff7b7b", 0.24, "#ff7b7b3d"},
      {"#ff7b7b", 0.16, "#ff7b7b29"}, {"#4fc3a1", 0.0, "#4fc3a100"},
      {"#4fc3a1", 1.0, "#4fc3a1ff"},  {"#4fc3a1", 1.7, "#4fc3a1ff"},
      {"#4fc3a1", -0.3, "#4fc3a100"},
  };
  for (const auto& c : cases) {
    QVariant out;
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "alpha", Q_RETURN_ARG(QVariant, out),
                                          Q_ARG(QVariant, QColor(c.colour)),
                                          Q_ARG(QVariant, c.factor)));
    QColor got = out.value<QColor>();
    // HexRgb leaves the alpha out, so it is appended as two hex digits, padded so that 0 reads 00.
    // Qt's HexArgb would put it in front.
    QString text = got.name(QColor::HexRgb) + QString("%1").arg(got.alpha(), 2, 16, QChar('0'));
    EXPECT_EQ(text.toStdString(), c.expected) << c.colour << " at " << c.factor;

    // Reading the expected text back must give the same colour, alpha included.
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "rgba", Q_RETURN_ARG(QVariant, out),
                                          Q_ARG(QVariant, QString(c.expected))));
    EXPECT_EQ(out.value<QColor>(), got) << c.expected;
  }
  // A colour given by its name works as well as a colour value.
  QVariant named;
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "alpha", Q_RETURN_ARG(QVariant, named),
                                        Q_ARG(QVariant, QString("#1b1d25")), Q_ARG(QVariant, 0.6)));
  EXPECT_EQ(named.value<QColor>(), QColor(0x1b, 0x1d, 0x25, 0x99));

  // An exact half rounds down; anything above it rounds up.
  QVariant byte;
  // 127.5 / 255 is exactly 0.5, so the product lands on the half itself.
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "alpha_byte", Q_RETURN_ARG(QVariant, byte),
                                        Q_ARG(QVariant, 127.5 / 255)));
  EXPECT_EQ(byte.toInt(), 127);
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "alpha_byte", Q_RETURN_ARG(QVariant, byte),
                                        Q_ARG(QVariant, 127.6 / 255)));
  EXPECT_EQ(byte.toInt(), 128);
}

TEST_F(LookTest, OpaqueColoursReadAsWritten) {
  Scene scene;
  auto* root = scene.load("Item { function rgba(text) { return Look.rgba(text) } }");
  ASSERT_TRUE(root);
  QVariant out;
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "rgba", Q_RETURN_ARG(QVariant, out),
                                        Q_ARG(QVariant, QString("#7c8cff"))));
  // QColor built from three numbers is opaque, so six digits must read as alpha 255.
  EXPECT_EQ(out.value<QColor>(), QColor(0x7c, 0x8c, 0xff));
}

} // namespace
