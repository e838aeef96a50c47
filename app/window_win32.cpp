// The main window arrives here.
namespace morvane {}
