// Reader of tagged configuration files (an XML subset).
#pragma once

class cfgxml {
};
