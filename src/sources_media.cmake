# Message bubbles, the full-screen media viewer, the inline video players and
# the helpers they share: plain downloads, file names, the picture cache,
# Markdown and the desktop's open and share facilities.
target_include_directories(nimbo_core PRIVATE core/widgets)
target_sources(nimbo_core PRIVATE
  core/desktop_share.cpp core/desktop_share.h
  core/file_download.cpp core/file_download.h
  core/file_names.cpp core/file_names.h
  core/network_images.cpp core/network_images.h
  core/video_controller.cpp core/video_controller.h
  core/widgets/glass_media_viewer.cpp core/widgets/glass_media_viewer.h
  features/chat/markdown_text.cpp features/chat/markdown_text.h
  features/chat/message_bubble.cpp features/chat/message_bubble.h
  features/chat/widgets/video_player_state.cpp features/chat/widgets/video_player_state.h
)

list(APPEND NIMBO_QML_FILES
  core/widgets/GlassButton.qml
  core/widgets/GlassMediaViewer.qml
  core/widgets/VideoProgressBar.qml
  features/chat/MessageBubble.qml
  features/chat/widgets/CircleVideoPlayer.qml
  features/chat/widgets/RectangleVideoPlayer.qml
  features/chat/widgets/RichTextBlocks.qml
  features/chat/widgets/VoicePlayerSlot.qml
)
