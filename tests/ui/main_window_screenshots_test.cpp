// Pictures of the whole window in its main states, saved under the build folder for a person
// to look at: logged in with a conversation, in a voice room, and the stage at three widths.
#include "client/src/rooms/markdown.h"
#include "tests/ui/main_window_scene.h"

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::message;
using tarvi_test::QmlTest;

class MainWindowScreenshots : public QmlTest {};

// A row of styled text made from Markdown, as the core makes them.
tarvi_client::rooms::MessageItem md(QString author, const char* markdown, bool header, QString day,
                                    QString time) {
  return message(author,
                 QString::fromStdString(tarvi_client::rooms::markdown_to_styled_text(markdown)),
                 header, day, time);
}

void fill_conversation(MainWindowScene& scene) {
  scene.core.messages()->replace_all({
      md("ada", "Morning! The **new build** is up.", true, "Yesterday", "18:02"),
      md("bob", "Nice. Does it fix the `--port` flag?", true, {}, "18:05"),
      md("ada", "It does. Notes: [example.org/notes](https://example.org/notes)", true, {},
         "18:06"),
      md("ada", "- faster start-up\n- fewer dropped frames\n\n> and a quieter log", false, {},
         "18:06"),
      md("cyd", "*Reading it now* \u2014 thanks!", true, "Today", "09:12"),
  });
  scene.settle();
}

TEST_F(MainWindowScreenshots, LoggedInWithAConversation) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(false);
  fill_conversation(scene);
  scene.save("logged_in");
}

TEST_F(MainWindowScreenshots, InAVoiceRoomWithATalkingMember) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(true);
  fill_conversation(scene);
  scene.core.write_share_title("Screen 1");
  scene.core.write_sharing(true);
  scene.core.write_share_status("1 viewer \u00b7 60 fps \u00b7 8.1 Mbps");
  scene.core.write_sound_problem("The Microphone can't be used: it is gone");
  scene.core.write_muted(true);
  scene.save("voice_room");
}

TEST_F(MainWindowScreenshots, StageAtThreeWidths) {
  for (int width : {1180, 900, 700}) {
    MainWindowScene scene({width, 760});
    scene.log_in();
    scene.add_voice_rooms(true);
    fill_conversation(scene);
    scene.core.write_watched_name("bob");
    scene.core.write_watched_title("Terminal \u2014 build logs");
    scene.core.write_watched_has_sound(true);
    scene.core.write_watch_volume(0.6);
    scene.core.write_stage_status("60 fps \u00b7 6.2 Mbps \u00b7 41 ms");
    scene.core.write_stage_message("Waiting for bob's screen\u2026");
    scene.core.write_watching(true);
    scene.settle();
    if (width == 900)
      scene.click(scene.find("quality_button"));
    scene.save(QString("stage_%1").arg(width));
  }
}

} // namespace
