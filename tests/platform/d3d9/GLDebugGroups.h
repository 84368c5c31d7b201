#pragma once
// Records the GL debug groups opened and closed on the current context, as a
// frame capture sees them, then puts back the debug output the context had
// (the GL-error runs install their own).
#include <epoxy/gl.h>

#include <string>
#include <vector>

struct GLGroupEvent {
  bool push;
  std::string name;
};

class GLGroupRecorder {
 public:
  GLGroupRecorder() {
    glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &m_previous);
    glGetPointerv(GL_DEBUG_CALLBACK_USER_PARAM, &m_previousUser);
    m_wasOn = glIsEnabled(GL_DEBUG_OUTPUT);
    m_wasSync = glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_PUSH_GROUP, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_POP_GROUP, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(Record, this);
  }
  ~GLGroupRecorder() {
    glDebugMessageCallback(reinterpret_cast<GLDEBUGPROC>(m_previous), m_previousUser);
    if (!m_wasOn) glDisable(GL_DEBUG_OUTPUT);
    if (!m_wasSync) glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  }
  GLGroupRecorder(const GLGroupRecorder &) = delete;
  GLGroupRecorder &operator=(const GLGroupRecorder &) = delete;

  // "+name" for each group opened, "-" for each closed, in order.
  std::vector<std::string> Trace() const {
    std::vector<std::string> trace;
    for (const GLGroupEvent &e : events) trace.push_back(e.push ? "+" + e.name : "-");
    return trace;
  }
  std::vector<GLGroupEvent> events;

 private:
  static void GLAPIENTRY Record(GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar *message,
                                const void *user) {
    if (type != GL_DEBUG_TYPE_PUSH_GROUP && type != GL_DEBUG_TYPE_POP_GROUP) return;
    auto *self = static_cast<GLGroupRecorder *>(const_cast<void *>(user));
    self->events.push_back({type == GL_DEBUG_TYPE_PUSH_GROUP, std::string(message, length)});
  }
  void *m_previous = nullptr;
  void *m_previousUser = nullptr;
  GLboolean m_wasOn = GL_FALSE, m_wasSync = GL_FALSE;
};
