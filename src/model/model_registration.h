#pragma once

namespace scrivana {

// Registers the model's classes with the JSON class registry, so that an object carrying a
// "ClassName" member naming one of them is read into a new object of that class: the eight
// patient details classes, TDentalServiceProviderDetails, TCPContent, TCPContentForm,
// TCPContentPDFToSign, TRawValuePairs and TFormDataExchange. Runs once however often called;
// call it at start-up before the first request.
void RegisterModelClasses();

} // namespace scrivana
