# The new-chat screen.
target_sources(nimbo_core PRIVATE
  features/chat/new_chat_screen.cpp features/chat/new_chat_screen.h
)
list(APPEND NIMBO_QML_FILES features/chat/NewChatScreen.qml)
