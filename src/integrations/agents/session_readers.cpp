#include "integrations/agents/session_readers.hpp"

#include <string_view>

#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::agents {
namespace {

using recorder::one_line;
using recorder::replace_all;
using recorder::wrap_node_command;

// Shared head: the answer, the once-only finish, the lenient field reader for input that is not a
// JSON object, and the input collection (64 KiB kept). @ANS@ is the answer before any evaluation;
// @EMPTY@ says whether an empty answer is still printed.
constexpr std::string_view kReaderHead = R"js(/*kestrune-hook*/const fs=require('fs'),pa=require('path');
const Q=String.fromCharCode(34),B=String.fromCharCode(92),N=String.fromCharCode(10);
let out=@ANS@,fin=0,ev=0,hn=0;
const hd=[];
function done(){if(fin)return;fin=1;if(out.length>0){process.stdout.write(out,function(){process.exit(0);});}else{process.exit(0);}}
process.on('uncaughtException',function(){done();});
function lz(t,k){
const m=new RegExp(Q+k+Q+' *: *'+@ARR@Q).exec(t);
if(m==null)return undefined;
const i=m.index+m[0].length;
let x=i;
while(x<t.length){if(t[x]==B){x+=2;continue;}if(t[x]==Q)break;x++;}
let r=t.slice(i,Math.min(x,t.length));
for(let n=0;n<8;n++){try{return JSON.parse(Q+r+Q);}catch(e){r=r.slice(0,-1);}}
return undefined;
}
function okid(s){return typeof s=='string'&&s.length>=1&&s.length<=256&&s.replace(/[A-Za-z0-9._-]/g,'').length==0;}
function okdir(s){return typeof s=='string'&&s.length>=1&&s.length<=4096&&pa.isAbsolute(s);}
const SL=function(sid){return N+N+'Your Kestrune agent session id is '+sid+'. Pass it as agent_session_hint to kestrune_declare_intent, kestrune_set_active_ticket and kestrune_update_task_status so your work is attributed to the ticket.';};
function run(){if(ev)return;ev=1;
try{
const raw=Buffer.concat(hd).subarray(0,65536).toString('utf8');
let j;
try{j=JSON.parse(raw);}catch(e){j=null;}
const obj=j&&typeof j=='object'&&Array.isArray(j)==false;
)js";

constexpr std::string_view kReaderTail = R"js(
}catch(e){@FAIL@}
done();}
setTimeout(run,1000);
process.stdin.on('data',function(c){if(hn<65536){hd.push(c);hn+=c.length;}});
process.stdin.on('error',function(){done();});
process.stdin.on('end',run);)js";

constexpr std::string_view kCopilotBody = R"js(let sid,cwd,par;
if(obj){sid=j.sessionId;cwd=j.cwd;par=j.parentAgentId;}else{sid=lz(raw,'sessionId');cwd=lz(raw,'cwd');par=lz(raw,'parentAgentId');}
if(okdir(cwd)){
let d=cwd,tx;
for(let n=0;n<32;n++){
try{tx=fs.readFileSync(pa.join(d,'.kestrune','hooks','copilot-session-start.json'),'utf8');break;}catch(e){}
if(fs.existsSync(pa.join(d,'.git')))break;
const up=pa.dirname(d);
if(up==d)break;
d=up;
}
if(typeof tx=='string'){
const en=JSON.parse(tx);
if(en&&typeof en.additionalContext=='string'){
let c=en.additionalContext;
if(okid(sid)&&(par==null||par===''))c+=SL(sid);
out=JSON.stringify({additionalContext:c});
}
}
})js";

constexpr std::string_view kAntigravityBody = R"js(let cid,cwd,wp;
if(obj){cid=j.conversationId;cwd=j.cwd;wp=Array.isArray(j.workspacePaths)?j.workspacePaths[0]:undefined;}else{cid=lz(raw,'conversationId');cwd=lz(raw,'cwd');wp=lz(raw,'workspacePaths');}
const root=okdir(cwd)?cwd:(okdir(wp)?wp:null);
if(root){
const en=JSON.parse(fs.readFileSync(pa.join(root,'.kestrune','hooks','antigravity-session-start.json'),'utf8'));
let c=en.injectSteps[0].systemMessage.systemMessage;
if(typeof c=='string'){
if(okid(cid))c+=SL(cid);
out=JSON.stringify({injectSteps:[{systemMessage:{systemMessage:c}}]});
}
})js";

std::string build_reader(std::string_view body, std::string_view initial, std::string_view on_failure,
                         std::string_view array_opening) {
    std::string source(kReaderHead);
    source += body;
    source += kReaderTail;
    replace_all(source, "@ANS@", initial);
    replace_all(source, "@FAIL@", on_failure);
    replace_all(source, "@ARR@", array_opening);
    return wrap_node_command(one_line(source));
}

}  // namespace

const std::string& copilot_session_reader_command() {
    static const std::string command = build_reader(kCopilotBody, "''", "out='';", "");
    return command;
}

const std::string& antigravity_session_reader_command() {
    // A salvaged `workspacePaths` starts with "[", so the lenient reader allows one before the quote.
    static const std::string command = build_reader(kAntigravityBody, "'{}'", "", "'(?:[ ]*[[] *)?'+");
    return command;
}

}  // namespace kestrune::integrations::agents
