#pragma once

// The service's application folder as the workbench finds its way around it: the configuration
// file in the application folder, and inside its exchange folder ("exchange" unless configured
// otherwise) the definitions and the templates it reads.
namespace scrivana::workbench::servicelayout {

inline constexpr char FormDefsFolder[] = "FormDefs";
inline constexpr char TemplatesFolder[] = "FormTpls";
inline constexpr char ConfigurationFile[] = "scrivanalink.cfg";

} // namespace scrivana::workbench::servicelayout
